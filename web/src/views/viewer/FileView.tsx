import { useState, type ReactNode } from 'react';
import { Button, Link, Snippet, Spinner } from '@heroui/react';
import { LuSquareArrowOutUpRight, LuX } from 'react-icons/lu';
import { useNavigate } from 'react-router';
import { file_type_icon, file_type_name } from '../../components/file-type-icon';
import { useShared } from '../../context';
import { stores, useStore, type FileInfoRecord } from '../../lib/stores';
import { human_readable_byte_size } from '../../lib/utils';
import { calculate_digest, file_type_extension, HASH_ROWS, is_dir } from './file-info';
import FolderCounts from './FolderCounts';
import MetadataTree from './MetadataTree';
import { has_values, metadata_nodes } from './metadata';

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-wrap items-center gap-x-2 text-small">
      <span className="text-default-500">{label}</span>
      <span className="select-text break-all">{children}</span>
    </div>
  );
}

function FileHeader({ record, onPress, onClose }: { record: FileInfoRecord; onPress: () => void; onClose: () => void }) {
  const data = record.basic.data;
  return (
    <div aria-label="File Header" className="sticky top-0 z-10 flex items-start gap-2 py-2 backdrop-blur">
      <div
        role="button"
        tabIndex={0}
        className="flex w-fit max-w-full cursor-pointer items-center gap-2 rounded-full bg-default-100 px-4 py-2 "
        onClick={onPress}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') onPress();
        }}
      >
        <span className="shrink-0" data-file-type={file_type_name(is_dir(record), file_type_extension(record))}>
          {file_type_icon(is_dir(record), file_type_extension(record), 20)}
        </span>
        <span className="select-text whitespace-normal break-all font-bold">{data.PathName || record.path}</span>
      </div>
      <span className="flex-1" />
      <Button isIconOnly radius="full" size="sm" variant="flat" aria-label="Close file view" className="shrink-0" onPress={onClose}>
        <LuX />
      </Button>
    </div>
  );
}

function BasicRows({ record }: { record: FileInfoRecord }) {
  const { T } = useShared();
  const data = record.basic.data;
  const size = data.FileSize;
  const hasSize = size !== undefined && size !== null && size !== '' && Number(size) >= 0;
  const kind = String(data.PathType ?? '').toLowerCase();
  return (
    <div aria-label="Basic Information" className="flex flex-col gap-1 pl-4">
      {data.LinkTarget !== undefined && <Row label={`${T('file-info.LinkTarget')}:`}>{data.LinkTarget}</Row>}
      {hasSize && (
        <Row label={T(`file-info.${kind}`)}>
          {!is_dir(record) && `${human_readable_byte_size(size)} ( ${size} ${T('file-info.bytes')} )`}
        </Row>
      )}
      {(['FileCreateDate', 'FileModifyDate', 'FileAccessDate'] as const).map(
        (key) => data[key] !== undefined && <Row key={key} label={`${T(`file-info.${key}`)}:`}>{data[key]}</Row>,
      )}
    </div>
  );
}

function DigestRows({ record }: { record: FileInfoRecord }) {
  const { T } = useShared();
  const [, rerender] = useState(0);
  const changed = () => rerender((n) => n + 1);
  return (
    <div aria-label="Digests" className="flex flex-col gap-1 pl-4">
      {HASH_ROWS.map(([type, label]) => {
        const entry = record.hash[type];
        return (
          <div key={type} aria-label={`digest-${type}`} className="flex min-h-8 items-center gap-2 text-small">
            <span className="w-16 shrink-0 text-default-500">{T(label)}</span>
            {entry.data ? (
              <Snippet size="sm" symbol="" variant="flat" className="min-w-0 max-w-full" codeString={entry.data}
                classNames={{ pre: 'select-text truncate font-mono' }}>
                {entry.data}
              </Snippet>
            ) : (
              <>
                <Button
                  size="sm"
                  variant="flat"
                  isDisabled={entry.loading}
                  spinner={<Spinner size="sm" color="current" />}
                  isLoading={entry.loading}
                  onPress={() => void calculate_digest(record, type, changed)}
                >
                  {T('Calculate')}
                </Button>
                {entry.error && !entry.loading && (
                  <span aria-label={`digest-${type}-error`} className="min-w-0 truncate text-tiny text-error">
                    {entry.error}
                  </span>
                )}
              </>
            )}
          </div>
        );
      })}
    </div>
  );
}

// Shown when the Tools page has found that the metadata tool is missing.
function ExiftoolHint() {
  const { T } = useShared();
  const navigate = useNavigate();
  const exiftool = useStore((s) => s.app.tools?.items?.['tool.exe.exiftool']);
  if (!exiftool || exiftool.available !== false) return null;
  return (
    <div aria-label="Exiftool Hint" className="flex flex-wrap items-center gap-1 text-small text-default-400">
      <span>(</span>
      <span>{T('Recommend installing Exiftool for more metadata support.', [], false)}</span>
      <Link as="button" size="sm" className="gap-1 text-small" onPress={() => navigate('/tools')}>
        {T('Go dependencies page to install Exiftool', [], false)}
        <LuSquareArrowOutUpRight size={12} />
      </Link>
      <span>)</span>
    </div>
  );
}

export default function FileView({
  record,
  onChooseFile,
  onClose,
}: {
  record: FileInfoRecord;
  onChooseFile: () => void;
  onClose: () => void;
}) {
  const { T } = useShared();
  const navigate = useNavigate();
  const dir = is_dir(record);
  const metadata = record.metadata.data;
  const fileGroup = metadata && typeof metadata === 'object' ? metadata.File : undefined;
  // Without the metadata tool there may be nothing to list; the hint below says why.
  const hasMetadata = has_values([...metadata_nodes(fileGroup, T), ...metadata_nodes(metadata, T)]);
  return (
    <div className="flex flex-col gap-6">
      <FileHeader record={record} onPress={onChooseFile} onClose={onClose} />
      <BasicRows record={record} />
      {!dir && <DigestRows record={record} />}
      {!dir && hasMetadata && (
        <div className="flex flex-col gap-1">
          <div className="font-bold">{T('More metadata')}</div>
          {fileGroup && <MetadataTree data={fileGroup} />}
          <MetadataTree data={metadata} />
        </div>
      )}
      {dir && <FolderCounts record={record} />}
      <ExiftoolHint />
      {!dir && (
        <Button
          variant="flat"
          color="warning"
          className="w-fit"
          onPress={() => {
            stores().fileProcessor.pathMethods.append?.([record.path]);
            navigate('/processor');
          }}
        >
          {T('to Clear Metadata')}
        </Button>
      )}
    </div>
  );
}
