import { Button, Modal, ModalBody, ModalContent, ModalHeader } from '@heroui/react';
import { useNavigate } from 'react-router';
import { useShared } from '../../context';
import { get_function_summary, get_function_title } from '../../lib/utils';
import { run_file_function, validate_variables } from './run';
import VariableForm from './VariableForm';

export default function FunctionDialog() {
  const props = useShared();
  const { T, showModalQuamb, setShowModalQuamb, selectedFileFunctionName, supportedFileFunctions } = props;
  const navigate = useNavigate();
  const pkg = supportedFileFunctions.items?.[selectedFileFunctionName];
  const open = showModalQuamb && !!selectedFileFunctionName && !!pkg;

  const submit = (event: React.FormEvent) => {
    event.preventDefault();
    if (!validate_variables(pkg)) return;
    run_file_function(props, pkg, navigate);
  };

  return (
    <Modal
      aria-label="Quamb Modal"
      size="3xl"
      backdrop="blur"
      scrollBehavior="outside"
      isOpen={open}
      onClose={() => setShowModalQuamb(false)}
    >
      <ModalContent>
        <ModalHeader>{get_function_title(pkg)}</ModalHeader>
        <ModalBody className="pb-6">
          <p className="text-center text-small text-default-500">{get_function_summary(pkg)}</p>
          <form
            id="file_function-form"
            aria-label="Quamb Form"
            noValidate
            onSubmit={submit}
            onInvalid={(e) => console.error('Form invalid: ', e)}
            className="flex flex-col gap-6"
          >
            <VariableForm />
            <div className="flex justify-end gap-2">
              <Button variant="flat" onPress={() => setShowModalQuamb(false)}>
                {T('app.quambs.cancel')}
              </Button>
              <Button color="primary" type="submit">
                {T('app.quambs.run')}
              </Button>
            </div>
          </form>
        </ModalBody>
      </ModalContent>
    </Modal>
  );
}
