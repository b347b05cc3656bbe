import { useEffect } from 'react';
import { Button, CircularProgress, Link, Spinner } from '@heroui/react';
import { LuCircleCheck, LuCircleDashed, LuSquareArrowOutUpRight } from 'react-icons/lu';
import { useShared } from '../../context';
import { pick_i18n_text } from '../../lib/i18n';
import { update_tool, useStore, type ToolRecord } from '../../lib/stores';
import { availability, check_tool_version, install_tool } from '../../lib/tools';
import { open_link } from '../../lib/utils';

function ManualInstallNotice({ tool }: { tool: ToolRecord }) {
  const { T, get_lang } = useShared();
  const links = tool.installation?.manual?.[get_lang()]?.links ?? [];
  return (
    <span aria-label="Manual Install Notice" className="flex flex-wrap items-center gap-1 rounded-full bg-warning-100 px-3 py-0.5 text-tiny text-warning-700">
      <span>{T('Please install it manually.')}</span>
      {links.length > 0 && <span>{T('You can refer to')}</span>}
      {links.map((link, i) => (
        <Link key={i} as="button" size="sm" isExternal showAnchorIcon className="text-tiny" onPress={() => void open_link(link.url)}>
          {link.text}
        </Link>
      ))}
    </span>
  );
}

function Busy({ tool }: { tool: ToolRecord }) {
  const { T } = useShared();
  if (tool.checking) {
    return (
      <span className="flex items-center gap-1 text-small text-default-500">
        <Spinner size="sm" aria-label="Progress Circle - Checking" />
        {T('app.tools.checking')}
      </span>
    );
  }
  if (!tool.installing) return null;
  const progress = tool.installProgress;
  if (!progress) {
    return (
      <span className="flex items-center gap-1 text-small text-default-500">
        <Spinner size="sm" aria-label="Progress Circle - Installing" />
        {T('app.tools.auto-installing')}
      </span>
    );
  }
  const hasValue = typeof progress.value === 'number';
  return (
    <span className="flex items-center gap-2 text-small text-default-500">
      <CircularProgress
        size="sm"
        color="success"
        aria-label="Progress Circle - Installing"
        value={hasValue ? progress.value : 0}
        showValueLabel={hasValue}
      />
      {progress.message ? T(progress.message) : T('app.tools.auto-installing')}
    </span>
  );
}

// One tool: a program is checked once per run of the application, the first time its row shows;
// a model each time, since its file can be damaged or removed while the application runs (Remove
// background then sends the user here). The core keeps the last model file that loaded, so
// asking again about an unchanged file costs nothing.
export default function ToolRow({ toolName }: { toolName: string }) {
  const { T } = useShared();
  const tool = useStore((s) => s.app.tools?.items?.[toolName]);

  useEffect(() => {
    if (!tool) return;
    tool.update_tool_states = (changes) => update_tool(tool, changes);
    if (tool.checking || tool.installing) return;
    const again = !!tool.checked;
    if (again && tool.func_type !== 'tool.model') return;
    check_tool_version({ tool, again })
      .then(() => update_tool(tool, { checked: true }))
      .catch((e) => update_tool(tool, { checking: false, error: 'Failed to get tool version: ' + (e?.message ?? String(e)) }));
  }, [tool]);

  const version = tool?.version;
  const busy = !!tool && (tool.checking || tool.installing);
  useEffect(() => {
    if (!tool || busy || version === null || version === undefined) return;
    const { available, error } = availability(tool);
    const changes: Partial<ToolRecord> = { available, checking: false };
    if (error !== undefined) changes.error = error;
    update_tool(tool, changes);
  }, [tool, version, busy]);

  if (!tool) return null;
  const title = pick_i18n_text(tool.profile?.title);
  const website = tool.profile?.website;
  const canInstall = tool.installation?.auto !== false;
  return (
    <div aria-label="Tool Row" data-tool={tool.name} className="flex flex-col gap-1 rounded-lg px-3 py-2 hover:bg-default-100">
      <div className="flex flex-wrap items-center gap-2">
        {tool.available ? (
          <LuCircleCheck aria-label="Available" className="text-success" size={18} />
        ) : (
          <LuCircleDashed aria-label="Not available" className="text-default-400" size={18} />
        )}
        <span className="font-bold">{title}</span>
        {tool.func_type === 'tool.exe' && tool.version && (
          <span aria-label="Tool Version" className="text-tiny text-default-500">
            v{tool.version}
          </span>
        )}
        {tool.available === false && canInstall && !tool.installing && (
          <span aria-label="tool-buttons" className="flex gap-1">
            <Button size="sm" color="primary" variant="flat" aria-label={'install-button-' + tool.name} onPress={() => void install_tool({ tool, T })}>
              {T('app.tools.install')}
            </Button>
          </span>
        )}
        {tool.available === false && !canInstall && <ManualInstallNotice tool={tool} />}
        <Busy tool={tool} />
        <span className="flex-1" />
        {website && (
          <Link as="button" size="sm" aria-label="Tool Website Link" className="gap-1" onPress={() => void open_link(website)}>
            {T('app.tools.website')}
            <LuSquareArrowOutUpRight size={12} />
          </Link>
        )}
      </div>
      {tool.error && tool.available !== false ? (
        <span aria-label="Tool Error" className="pl-7 text-small text-error">
          {T(tool.error, [], false)}
        </span>
      ) : (
        <span className="pl-7 text-small text-default-500">{pick_i18n_text(tool.profile?.summary)}</span>
      )}
    </div>
  );
}
