import MainLayout from '../layouts/MainLayout';
import FileLanding from '../components/FileLanding';
import { useShared } from '../context';
import { dialog_paths, open_dialog } from '../lib/ipc';

export default function Viewer() {
  const { T, pathOfFileView, setPathOfFileView } = useShared();
  const choose = async ({ isDirectory }: { isDirectory: boolean }) => {
    try {
      const [chosen] = dialog_paths(await open_dialog({ multiple: false, directory: isDirectory }));
      if (chosen) setPathOfFileView(chosen);
    } catch (e) {
      console.error('open dialog error:', e);
    }
  };
  return (
    <MainLayout>
      {pathOfFileView ? (
        <div className="p-6">
          <p className="select-text break-all font-bold">{pathOfFileView}</p>
          <div className="bottom-base-line" />
        </div>
      ) : (
        <FileLanding T={T} openFileDialog={choose} showDirectoryButton />
      )}
    </MainLayout>
  );
}
