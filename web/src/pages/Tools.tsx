import { Link, Spinner } from '@heroui/react';
import { useNavigate } from 'react-router';
import { LuSquareArrowOutUpRight } from 'react-icons/lu';
import MainLayout from '../layouts/MainLayout';
import { useShared } from '../context';
import { useStore } from '../lib/stores';
import ToolRow from '../views/tools/ToolRow';

function ToolSection({ title, names }: { title: string; names: string[] | undefined }) {
  const { T } = useShared();
  return (
    <section aria-label={T(title)} className="flex flex-col gap-1">
      <h2 className="px-3 text-small font-bold text-default-500">{T(title)}</h2>
      {names === undefined ? (
        <Spinner size="sm" className="self-start px-3" aria-label="Loading tools" />
      ) : names.length === 0 ? (
        <span className="px-3 text-small text-default-500">
          {'('}
          {T('app.tools.no-tools')}
          {')'}
        </span>
      ) : (
        names.map((name) => <ToolRow key={name} toolName={name} />)
      )}
    </section>
  );
}

export default function Tools() {
  const { T } = useShared();
  const navigate = useNavigate();
  const tools = useStore((s) => s.app.tools);
  return (
    <MainLayout>
      <div className="flex flex-col gap-6 p-4">
        <div className="flex flex-col items-center gap-1 text-center">
          <p className="text-small text-default-500">{T('app.tools.description')}</p>
          <p className="flex items-center gap-1 text-tiny text-default-400">
            {T('If you encounter difficulties in installing the tool, you can contact us for help.')}
            <Link as="button" size="sm" aria-label="Contact" onPress={() => navigate('/settings#section-contact')}>
              <LuSquareArrowOutUpRight size={12} />
            </Link>
          </p>
        </div>
        <ToolSection title="app.tools.executable-tools" names={tools?.exe_names} />
        <ToolSection title="app.tools.model-tools" names={tools?.model_names} />
        <div className="bottom-base-line" />
      </div>
    </MainLayout>
  );
}
