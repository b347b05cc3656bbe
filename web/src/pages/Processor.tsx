import { Link } from '@heroui/react';
import { useNavigate } from 'react-router';
import MainLayout from '../layouts/MainLayout';
import { useShared } from '../context';
import { useStore } from '../lib/stores';
import SelectionArea from '../views/processor/SelectionArea';
import FunctionBar from '../views/processor/FunctionBar';
import FunctionDialog from '../views/processor/FunctionDialog';
import FunctionFinder from '../views/processor/FunctionFinder';

// A selection that no function takes says so, instead of an empty page. A tool counts as
// missing only once its check has found it so: until then nothing is known of it.
function NoFunction() {
  const { T } = useShared();
  const navigate = useNavigate();
  const toolsMissing = useStore((s) => Object.values(s.app.tools?.items ?? {}).some((t) => t.available === false));
  return (
    <div aria-label="No Function" className="flex flex-wrap items-center justify-center gap-x-2 text-small text-default-500">
      <span>{T('No function applies to this selection')}</span>
      {toolsMissing && (
        <>
          <span>{T('Some tools are missing; the functions that use them work once they are installed.')}</span>
          <Link as="button" size="sm" onPress={() => navigate('/tools')}>
            {T('app.tools.open-tools')}
          </Link>
        </>
      )}
    </div>
  );
}

export default function Processor() {
  const { supportedFileFunctions, parsedPaths } = useShared();
  const hasFunctions = (supportedFileFunctions.names?.length ?? 0) > 0;
  // Until the packages are loaded and the selection's parse has answered, nothing is known
  // about its functions.
  const parsed = useStore((s) => s.app.fileFunctionsLoaded && !Array.isArray(s.fileProcessor.paths.parsed));
  return (
    <MainLayout>
      <div className="flex min-h-full flex-col gap-4 p-4">
        <SelectionArea />
        {hasFunctions && <FunctionBar />}
        {!hasFunctions && parsed && parsedPaths.length > 0 && <NoFunction />}
        <FunctionDialog />
        <FunctionFinder />
        <div className="bottom-base-line" />
      </div>
    </MainLayout>
  );
}
