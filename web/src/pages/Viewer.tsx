import { useEffect, useState } from 'react';
import toast from 'react-hot-toast/headless';
import MainLayout from '../layouts/MainLayout';
import FileLanding, { type OpenFileDialogArgs } from '../components/FileLanding';
import { useShared } from '../context';
import { dialog_paths, error_text, open_dialog } from '../lib/ipc';
import { load_file_info } from '../lib/selection';
import { drop_file_info, stores, useStore, type FileInfoRecord } from '../lib/stores';
import { has_basic_data } from '../views/viewer/file-info';
import FileView from '../views/viewer/FileView';

export default function Viewer() {
  const { T, pathOfFileView, setPathOfFileView } = useShared();
  const cached = useStore((s) => (pathOfFileView ? s.fileInfos[pathOfFileView] : undefined));
  // Coming back to the page shows the cached record at once.
  const [shown, setShown] = useState<FileInfoRecord | null>(() => (has_basic_data(cached) ? cached! : null));

  useEffect(() => {
    const error = stores().app.languages.error;
    if (error) toast.error(error);
  }, []);

  useEffect(() => {
    if (!pathOfFileView || shown?.path === pathOfFileView) return;
    let current = true;
    // A path that cannot be shown hands the page back to what it showed before, and leaves
    // no record behind, so that the same path can be tried again once it exists.
    const refuse = (message: string) => {
      toast.error(message);
      setPathOfFileView(shown?.path ?? '');
    };
    load_file_info(pathOfFileView).then(
      (record) => {
        if (!current) return;
        if (!has_basic_data(record)) {
          drop_file_info(record);
          const error = record.basic.error || 'No data returned';
          // The core's "File not found" does not say which path it looked for.
          refuse(error === 'File not found' ? T('File not found: {0}', [record.path], false) : T(error, [], false));
          return;
        }
        setShown(record);
      },
      (e) => {
        if (current) refuse(T('Failed to get file info') + T(error_text(e), [], false));
      },
    );
    return () => {
      current = false;
    };
    // Runs again once the record is shown (and then stops at the first test); a load in flight
    // is shared, so a new `T` asks for nothing twice.
  }, [pathOfFileView, shown?.path, T, setPathOfFileView]);

  const choose = async ({ isDirectory }: OpenFileDialogArgs) => {
    try {
      const [chosen] = dialog_paths(await open_dialog({ multiple: false, directory: isDirectory }));
      if (chosen) setPathOfFileView(chosen);
    } catch (e) {
      console.error('open dialog error:', e);
    }
  };
  const close = () => {
    setShown(null);
    setPathOfFileView('');
  };

  return (
    <MainLayout>
      <div data-page="viewer" className="h-full">
        {shown ? (
          <div className="flex flex-col gap-6 px-6 pb-6 pt-4">
            <FileView record={shown} onChooseFile={() => void choose({ isDirectory: false })} onClose={close} />
            <div className="bottom-base-line" />
          </div>
        ) : (
          <FileLanding T={T} openFileDialog={choose} showDirectoryButton />
        )}
      </div>
    </MainLayout>
  );
}
