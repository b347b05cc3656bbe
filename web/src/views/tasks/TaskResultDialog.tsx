import { useLayoutEffect } from 'react';
import { Modal, ModalBody, ModalContent, ModalHeader, Tab, Tabs } from '@heroui/react';
import { LuCircleAlert, LuCircleCheck, LuCircleSlash } from 'react-icons/lu';
import { useShared } from '../../context';
import { update_task_status, useStore, type TaskRecord } from '../../lib/stores';
import { get_function_title } from '../../lib/utils';
import FileDetails, { TargetLine } from '../FileDetails';
import type { DetailTarget } from '../details';
import ResultViewCounts from '../ResultViewCounts';
import { result_parts, verdict_text, type Failure } from './result';
import './result-dialog.css';

function DoneIcon({ animate }: { animate: boolean }) {
  return (
    <div className="flex justify-center">
      <LuCircleCheck id="done-icon" aria-label="Done" className={`text-success ${animate ? 'bounceIn' : ''}`} size={68} />
    </div>
  );
}

// The failure, shown first: the state, the (first) error and how many more Details lists.
function ErrorBlock({ title, message, more = 0 }: { title: string; message: string; more?: number }) {
  const { T } = useShared();
  return (
    <div aria-label="Task Error" className="flex select-text flex-col items-center gap-2 text-center text-error">
      <LuCircleAlert aria-hidden className="text-danger" size={48} />
      <span className="font-bold">{title}</span>
      {message.includes('\n') ? (
        <textarea
          readOnly
          aria-label="Task error message"
          className="h-40 w-full resize-none rounded-md bg-default-100 p-2 text-small text-error"
          value={message}
          onDoubleClick={(e) => e.currentTarget.select()}
        />
      ) : (
        <span>{message}</span>
      )}
      {more > 0 && <span className="text-small text-default-500">{T('app.result.more-in-details', [more])}</span>}
    </div>
  );
}

function FailureBlock({ failure }: { failure: Failure }) {
  const { T } = useShared();
  return <ErrorBlock title={T('app.result.none-succeeded')} message={T(failure.message, [], false)} more={failure.more} />;
}

// Every file was skipped: nothing was done, and why.
function SkippedBlock({ text }: { text: string }) {
  return (
    <div aria-label="Task Skipped" className="flex select-text flex-col items-center gap-2 text-center text-default-500">
      <LuCircleSlash aria-hidden size={48} />
      <span className="font-bold">{text}</span>
    </div>
  );
}

// A long list stays short here; Details has every row.
const WRITTEN_SHOWN = 10;

function WrittenFiles({ written }: { written: DetailTarget[] }) {
  const { T } = useShared();
  if (written.length === 0) {
    return (
      <p aria-label="No Outputs" className="py-4 text-center text-small text-default-500">
        {T('app.result.no-outputs')}
      </p>
    );
  }
  const more = written.length - WRITTEN_SHOWN;
  return (
    <div aria-label="Written Files" className="flex select-text flex-col gap-1 py-2 text-small">
      <span className="text-default-500">{T('app.result.written-files', [written.length])}</span>
      {written.slice(0, WRITTEN_SHOWN).map((target) => (
        <TargetLine key={target.full} target={target} />
      ))}
      {more > 0 && <span className="text-default-500">{T('app.result.more-in-details', [more])}</span>}
    </div>
  );
}

// Marks the selected task read; each time the dialog shows it counts as one showing.
function useReadMarking(task: TaskRecord | undefined, open: boolean): void {
  useLayoutEffect(() => {
    if (!task) return;
    update_task_status(task, {
      result_read: true,
      result_read_times: task.status.result_read_times + (open ? 1 : 0),
    });
  }, [task, open]);
}

export default function TaskResultDialog() {
  const { T, selectedTaskId, showTaskResult, setShowTaskResult } = useShared();
  const task = useStore((s) => (selectedTaskId ? s.fileTaskManager.tasks[selectedTaskId] : undefined));
  useReadMarking(task, showTaskResult);
  const result = task?.result;
  if (!task || !result) return null;
  const parts = result_parts(result);
  const { verdict } = parts;
  return (
    <Modal
      aria-label="Task Result Modal"
      backdrop="blur"
      scrollBehavior="outside"
      size="3xl"
      isOpen={showTaskResult}
      onClose={() => setShowTaskResult(false)}
    >
      <ModalContent>
        <ModalHeader className="flex flex-wrap items-baseline gap-2">
          <span>{get_function_title(task.the_function)}</span>
          <span className="font-normal text-small text-default-500">({task.start_time})</span>
        </ModalHeader>
        <ModalBody className="pb-6">
          {parts.isOk && task.status.result_read_times <= 1 && <DoneIcon animate />}
          {parts.failure && <FailureBlock failure={parts.failure} />}
          {verdict?.kind === 'skipped' && <SkippedBlock text={verdict_text(verdict, T)} />}
          {verdict?.kind === 'failed' && !parts.failure && (parts.hasOutputs || parts.hasDetails) && (
            // Some files went through before the task itself failed.
            <ErrorBlock title={T('app.result.task_error')} message={parts.errorMessage} />
          )}
          {parts.hasOutputs || parts.hasDetails ? (
            // With nothing written, Details has what there is to see.
            <Tabs
              aria-label="Task result tabs"
              variant="underlined"
              disableCursorAnimation
              defaultSelectedKey={parts.failure || verdict?.kind === 'skipped' ? 'details' : 'outputs'}
            >
              <Tab key="outputs" title={T('app.result.outputs')}>
                {task.function_name === 'file.count.files' && parts.hasOutputs ? (
                  <ResultViewCounts T={T} counts={result.output} />
                ) : (
                  <WrittenFiles written={parts.written} />
                )}
              </Tab>
              <Tab key="details" title={T('app.result.details')}>
                <FileDetails result={result} />
              </Tab>
            </Tabs>
          ) : (
            !parts.isOk && <ErrorBlock title={T('app.result.task_error')} message={parts.errorMessage} />
          )}
        </ModalBody>
      </ModalContent>
    </Modal>
  );
}
