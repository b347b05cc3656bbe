import { Button, Tooltip } from '@heroui/react';
import { LuFilePlus, LuFolderPlus } from 'react-icons/lu';
import type { translate } from '../lib/i18n';

export interface OpenFileDialogArgs {
  event?: unknown;
  isDirectory: boolean;
}

export default function FileLanding({
  T,
  openFileDialog,
  showDirectoryButton,
}: {
  T: typeof translate;
  openFileDialog: (args: OpenFileDialogArgs) => void;
  showDirectoryButton?: boolean;
}) {
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-3 p-6">
      <Button
        id="file-landing"
        aria-label="button-file-landing"
        variant="bordered"
        className="h-64 w-full max-w-xl flex-col gap-4 border-dashed"
        onPress={(event) => openFileDialog({ event, isDirectory: false })}
      >
        <LuFilePlus size={48} className="text-default-500" />
        <span className="file-landing-text whitespace-normal text-lg">
          {T('app.paths.file-landing-placeholder', [T('app.paths.files')])}
        </span>
      </Button>
      {showDirectoryButton && (
        <Tooltip content={T('app.paths.add-folders')}>
          <Button
            isIconOnly
            aria-label="button-folder-add"
            variant="light"
            onPress={(event) => openFileDialog({ event, isDirectory: true })}
          >
            <LuFolderPlus size={22} />
          </Button>
        </Tooltip>
      )}
    </div>
  );
}
