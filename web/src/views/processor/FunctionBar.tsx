import { Button, Chip, Tooltip } from '@heroui/react';
import { LuLayoutGrid } from 'react-icons/lu';
import { useShared } from '../../context';
import { set_selected_file_function } from '../../lib/selection';
import { get_function_summary, get_function_title } from '../../lib/utils';
import { useStore, type AppStore } from '../../lib/stores';

// No entry counts as starred.
export function is_starred(quambs: AppStore['config']['quambs'] | undefined, name: string): boolean {
  return quambs?.[name]?.star !== false;
}

export default function FunctionBar() {
  const props = useShared();
  const { T, supportedFileFunctions, setShowModalQuamb, setShowModalQuambFinder } = props;
  const names: string[] = supportedFileFunctions.names ?? [];
  const quambs = useStore((s) => s.app.config.quambs);
  return (
    <div aria-label="BarQuambs" className="flex items-center gap-2">
      <span className="shrink-0 text-small font-bold">{T('app.quambs.title')}</span>
      <div className="flex flex-1 gap-2 overflow-x-auto scrollbar-hide">
        {names.filter((name) => is_starred(quambs, name)).map((name) => {
          const pkg = supportedFileFunctions.items?.[name];
          const summary = get_function_summary(pkg);
          const chip = (
            <Chip
              as="button"
              variant="flat"
              color="primary"
              className="shrink-0 cursor-pointer"
              data-function={name}
              onClick={() => {
                set_selected_file_function({ value: name, stateProps: props });
                setShowModalQuamb(true);
              }}
            >
              {get_function_title(pkg)}
            </Chip>
          );
          return summary ? (
            <Tooltip key={name} content={summary} delay={50} closeDelay={400}>
              {chip}
            </Tooltip>
          ) : (
            <span key={name}>{chip}</span>
          );
        })}
      </div>
      <Tooltip content={T('app.quambs.expand-all')} delay={50}>
        <Button isIconOnly size="sm" variant="light" aria-label={T('app.quambs.expand-all')} onPress={() => setShowModalQuambFinder(true)}>
          <LuLayoutGrid size={18} />
        </Button>
      </Tooltip>
    </div>
  );
}
