import MainLayout from '../layouts/MainLayout';
import { useShared } from '../context';
import SelectionArea from '../views/processor/SelectionArea';
import FunctionBar from '../views/processor/FunctionBar';
import FunctionDialog from '../views/processor/FunctionDialog';
import FunctionFinder from '../views/processor/FunctionFinder';

export default function Processor() {
  const { supportedFileFunctions } = useShared();
  const hasFunctions = (supportedFileFunctions.names?.length ?? 0) > 0;
  return (
    <MainLayout>
      <div className="flex min-h-full flex-col gap-4 p-4">
        <SelectionArea />
        {hasFunctions && <FunctionBar />}
        <FunctionDialog />
        <FunctionFinder />
        <div className="bottom-base-line" />
      </div>
    </MainLayout>
  );
}
