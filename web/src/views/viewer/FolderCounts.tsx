import { useState } from 'react';
import { Button } from '@heroui/react';
import toast from 'react-hot-toast/headless';
import { useShared } from '../../context';
import { call_action, error_text } from '../../lib/ipc';
import { edit_file_info, type FileInfoRecord } from '../../lib/stores';
import ResultViewCounts from '../ResultViewCounts';

export default function FolderCounts({ record }: { record: FileInfoRecord }) {
  const { T } = useShared();
  const [counting, setCounting] = useState(false);
  const [, setCounts] = useState(record.counts);
  const count = async () => {
    setCounting(true);
    try {
      const reply = await call_action('file.count_files', { input_paths: [record.path] });
      edit_file_info(record, (r) => {
        r.counts = reply?.content ?? null;
      });
      setCounts(record.counts);
    } catch (e) {
      toast.error(error_text(e));
    } finally {
      setCounting(false);
    }
  };
  return (
    <div className="flex flex-col gap-2">
      <div className="font-bold">{T('File Counts')}</div>
      {record.counts ? (
        <ResultViewCounts T={T} counts={record.counts} />
      ) : (
        <Button fullWidth variant="flat" isLoading={counting} isDisabled={counting} onPress={count}>
          {counting ? T('Counting...') : T('Count Files in Directory')}
        </Button>
      )}
    </div>
  );
}
