import { Button, Tooltip } from '@heroui/react';
import { useNavigate } from 'react-router';
import { LuFilePlus, LuFolderPlus, LuListX, LuInfo, LuX } from 'react-icons/lu';
import FileLanding, { type OpenFileDialogArgs } from '../../components/FileLanding';
import { file_type_icon } from '../../components/file-type-icon';
import { useShared } from '../../context';
import { dialog_paths, open_dialog } from '../../lib/ipc';
import { stores, useStore, type PathInfo } from '../../lib/stores';

async function add_from_dialog({ isDirectory }: OpenFileDialogArgs) {
  let answer;
  try {
    answer = await open_dialog({ multiple: true, directory: isDirectory });
  } catch (e) {
    console.error('open dialog error:', e);
    return;
  }
  const chosen = dialog_paths(answer);
  if (chosen.length === 0) return;
  const paths = new Set(stores().fileProcessor.paths.selected);
  for (const p of chosen) paths.add(p);
  stores().fileProcessor.pathMethods.append?.([...paths]);
}

function PathRow({ index, info }: { index: number; info: PathInfo }) {
  const { T, setPathOfFileView } = useShared();
  const navigate = useNavigate();
  const name = info.is_dir || !info.ext ? info.stem ?? info.full : `${info.stem}.${info.ext}`;
  return (
    <div className="group flex items-center gap-2 rounded-md px-2 py-1 hover:bg-default-100">
      <span className="w-6 shrink-0 text-right text-tiny text-default-400">{index + 1}</span>
      <span className="shrink-0 text-default-500">{file_type_icon(!!info.is_dir, info.ext)}</span>
      <span className="shrink-0 text-small">{name}</span>
      <span className="hidden flex-1 truncate text-tiny text-default-400 group-hover:inline">{info.rel_full}</span>
      <span className="ml-auto hidden shrink-0 gap-1 group-hover:flex">
        <Tooltip content={T('app.paths.info')} delay={50}>
          <Button
            isIconOnly
            size="sm"
            variant="light"
            aria-label={T('app.paths.info')}
            onPress={() => {
              setPathOfFileView(info.full);
              navigate('/');
            }}
          >
            <LuInfo />
          </Button>
        </Tooltip>
        <Tooltip content={T('app.paths.cancel')} delay={50}>
          <Button
            isIconOnly
            size="sm"
            variant="light"
            aria-label={T('app.paths.cancel')}
            onPress={() => stores().fileProcessor.pathMethods.remove?.([info.full])}
          >
            <LuX />
          </Button>
        </Tooltip>
      </span>
    </div>
  );
}

function SelectionList() {
  const { T, parsedPaths } = useShared();
  const selectedCount = useStore((s) => s.fileProcessor.paths.selected.length);
  return (
    <div aria-label="Selection List" className="flex max-h-[45vh] flex-col rounded-xl border-1 border-default-200">
      <div className="flex items-center gap-1 border-b-1 border-default-200 px-2 py-1">
        <Tooltip content={T('app.paths.add-files')} placement="bottom" delay={50}>
          <Button isIconOnly size="sm" variant="light" aria-label={T('app.paths.add-files')} onPress={() => add_from_dialog({ isDirectory: false })}>
            <LuFilePlus size={18} />
          </Button>
        </Tooltip>
        <Tooltip content={T('app.paths.add-folders')} placement="bottom" delay={50}>
          <Button isIconOnly size="sm" variant="light" aria-label={T('app.paths.add-folders')} onPress={() => add_from_dialog({ isDirectory: true })}>
            <LuFolderPlus size={18} />
          </Button>
        </Tooltip>
        <Tooltip content={T('app.paths.clear-selected')} placement="bottom" delay={50}>
          <Button size="sm" variant="light" aria-label={T('app.paths.clear-selected')} onPress={() => stores().fileProcessor.pathMethods.clear?.()}>
            <LuListX size={18} />
            <span aria-label="Selected Count">{selectedCount}</span>
          </Button>
        </Tooltip>
      </div>
      <div className="flex flex-col overflow-y-auto p-1">
        {parsedPaths.map((info: PathInfo, i: number) => (
          <PathRow key={info.full} index={i} info={info} />
        ))}
      </div>
    </div>
  );
}

export default function SelectionArea() {
  const { T, parsedPaths } = useShared();
  if (parsedPaths.length === 0) return <FileLanding T={T} openFileDialog={add_from_dialog} showDirectoryButton />;
  return <SelectionList />;
}
