import { useEffect, useRef, useState } from 'react';
import { Button, Modal, ModalBody, ModalContent, ModalHeader, Tooltip } from '@heroui/react';
import { FaStar, FaRegStar } from 'react-icons/fa';
import { useShared } from '../../context';
import { set_selected_file_function } from '../../lib/selection';
import { get_function_summary, get_function_title } from '../../lib/utils';
import { is_starred } from './FunctionBar';
import { useStore } from '../../lib/stores';

function FunctionCard({ name }: { name: string }) {
  const props = useShared();
  const { T, supportedFileFunctions, updateQuambConfigItems, setShowModalQuamb, setShowModalQuambFinder } = props;
  const pkg = supportedFileFunctions.items?.[name];
  const [notice, setNotice] = useState('');
  // Held here so that choosing the function closes it: the card stays under the pointer while
  // the finder slides out, and its tooltip would float over the form that opens.
  const [tipOpen, setTipOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const quambs = useStore((s) => s.app.config.quambs);
  const starred = is_starred(quambs, name);

  const toggle_star = () => {
    const entry = { star: true, ...(quambs[name] ?? {}) };
    entry.star = !entry.star;
    updateQuambConfigItems({ [name]: entry });
    setNotice(entry.star ? 'app.quambs.stared' : 'app.quambs.un-stared');
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setNotice(''), 800);
  };

  return (
    <Tooltip
      content={get_function_summary(pkg) || undefined}
      isDisabled={!get_function_summary(pkg)}
      delay={300}
      isOpen={tipOpen}
      onOpenChange={setTipOpen}
    >
      <div className="file_function-card relative flex items-center justify-between gap-2 rounded-xl p-2" data-function={name}>
        <Button
          variant="light"
          className="min-w-0 flex-1 justify-start text-left"
          title={get_function_title(pkg)}
          onPress={() => {
            setTipOpen(false);
            set_selected_file_function({ value: name, stateProps: props });
            setShowModalQuambFinder(false);
            setShowModalQuamb(true);
          }}
        >
          <span className="truncate">{get_function_title(pkg)}</span>
        </Button>
        <Button isIconOnly variant="light" className="star" aria-label={`star-${name}`} aria-pressed={starred} onPress={toggle_star}>
          {starred ? <FaStar /> : <FaRegStar />}
        </Button>
        {notice && (
          <span role="status" className="absolute -top-3 right-2 rounded-md bg-default-200 px-2 py-0.5 text-tiny">
            {T(notice)}
          </span>
        )}
      </div>
    </Tooltip>
  );
}

export default function FunctionFinder() {
  const { T, showModalQuambFinder, setShowModalQuambFinder, supportedFileFunctions } = useShared();
  const names: string[] = supportedFileFunctions.names ?? [];
  return (
    <Modal
      size="5xl"
      backdrop="blur"
      scrollBehavior="inside"
      isOpen={showModalQuambFinder}
      onClose={() => setShowModalQuambFinder(false)}
      aria-label="Quamb Finder"
    >
      <ModalContent>
        <ModalHeader>{T('app.quambs.select')}</ModalHeader>
        <ModalBody className="pb-6">
          {names.length > 0 ? (
            <div className="flex flex-wrap gap-3">
              {names.map((name) => (
                <FunctionCard key={name} name={name} />
              ))}
            </div>
          ) : (
            <div className="text-default-500">{T('app.quambs.no-matched')}</div>
          )}
        </ModalBody>
      </ModalContent>
    </Modal>
  );
}
