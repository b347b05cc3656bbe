import { useEffect, type ReactNode } from 'react';
import { Button, Link, Popover, PopoverContent, PopoverTrigger, Select, SelectItem, Snippet, Switch, Tooltip } from '@heroui/react';
import toast from 'react-hot-toast/headless';
import { useLocation } from 'react-router';
import { LuLanguages, LuSquareArrowOutUpRight } from 'react-icons/lu';
import MainLayout from '../layouts/MainLayout';
import { useShared } from '../context';
import { call_action, error_text, invoke } from '../lib/ipc';
import { pick_i18n_text, set_lang } from '../lib/i18n';
import { CHAT_GROUPS, DISCUSSION_URL, download_page_url, FEEDBACK_EMAIL, SOURCE_REPOSITORY_URL, TRANSLATIONS_REPOSITORY_URL } from '../lib/settings';
import { set_translation, useStore } from '../lib/stores';
import { compare_dotted_versions } from '../lib/tools';
import { check_app_updates } from '../lib/updates';
import { open_link } from '../lib/utils';

function Row({ title, summary, more, action, id }: { title: ReactNode; summary?: ReactNode; more?: ReactNode; action?: ReactNode; id?: string }) {
  return (
    <div id={id} className="setting-row">
      <div className="flex min-w-0 flex-col">
        <div className="setting-row-title">{title}</div>
        {summary && <div className="setting-row-summary">{summary}</div>}
        {more && <div className="setting-row-more">{more}</div>}
      </div>
      {action && <div className="setting-row-action">{action}</div>}
    </div>
  );
}

function Section({ title, id, children }: { title: string; id?: string; children: ReactNode }) {
  return (
    <section id={id} aria-label={title} className="flex flex-col gap-1 rounded-lg transition-colors duration-1000">
      <h2 className="px-4 pt-2 text-small font-bold text-default-500">{title}</h2>
      {children}
    </section>
  );
}

function ExternalLink({ url, children }: { url: string; children: ReactNode }) {
  return (
    <Link as="button" size="sm" className="gap-1 text-tiny" onPress={() => void open_link(url)}>
      {children}
      <LuSquareArrowOutUpRight size={11} />
    </Link>
  );
}

// The release notes of the found update, in the chosen language when they come as a map.
const release_notes = (info: unknown, lang: string | undefined) => pick_i18n_text(info, { lang: lang ?? 'en', or_first: false });

function VersionRow() {
  const props = useShared();
  const { T, appVersion, uiConfig, updateAppVersion } = props;
  useEffect(() => {
    invoke('plugin:app|version', {})
      .then((version) => updateAppVersion('current', version))
      .catch((e) => console.error('Failed to get app version:', e));
  }, [updateAppVersion]);
  const { current, latest, checking, checkFailed } = appVersion;
  let state: ReactNode = null;
  if (checking) state = <span>{T('app.settings.version.checking')}</span>;
  else if (checkFailed) {
    const reason = checkFailed === 'unavailable' ? 'app.settings.version.check-unavailable' : 'app.settings.version.check-failed';
    state = <span className="text-warning">{T(reason)}</span>;
  }
  else if (latest && current && compare_dotted_versions(latest, current) > 0) {
    state = (
      <Tooltip content={release_notes(appVersion.newVerInfo, uiConfig.lang) || undefined} isDisabled={!release_notes(appVersion.newVerInfo, uiConfig.lang)}>
        <span className="text-success">
          {T('app.settings.version.has-new')} v{latest}
        </span>
      </Tooltip>
    );
  } else if (latest) {
    state = (
      <span>
        {T('app.title')} {T('app.settings.version.is-up-to-date')}
      </span>
    );
  }
  return (
    <Row
      title={T('app.settings.version.current')}
      summary={current ? <span aria-label="Current Version">v{current}</span> : undefined}
      more={
        <span aria-label="Version State" className="flex flex-wrap items-center gap-2">
          {state}
          <ExternalLink url={download_page_url(uiConfig.lang)}>{T('app.settings.version.open-download-page')}</ExternalLink>
        </span>
      }
      action={
        <Button size="sm" variant="flat" isDisabled={checking} onPress={() => void check_app_updates({ interval_hours: 0, manual_check: true, stateProps: props })}>
          {T('app.settings.version.to-check')}
        </Button>
      }
    />
  );
}

function AutoUpdateRow() {
  const props = useShared();
  const { T, appVersion, uiConfig, updateUiConfigItems } = props;
  const restart = () =>
    invoke('plugin:process|restart', {})
      .then((answer) => console.log('relaunch:', answer))
      .catch((e) => console.error('relaunch error:', e));
  const install = () =>
    call_action('url.open', { url: appVersion.installerPath }).catch((e) => toast.error(error_text(e), { duration: 2000 }));
  let more: ReactNode = null;
  if (!appVersion.updating && appVersion.newAppReady) {
    more = (
      <span className="flex items-center gap-2">
        {T('app.settings.version.new-ver-ready')}
        <Button size="sm" color="primary" onPress={() => void restart()}>
          {T('app.settings.version.restart')}
        </Button>
      </span>
    );
  } else if (!appVersion.updating && appVersion.newAppDownloaded) {
    more = (
      <span className="flex items-center gap-2">
        {T('app.settings.version.new-ver-downloaded')} v{appVersion.latest}
        <Button size="sm" color="primary" onPress={() => void install()}>
          {T('app.settings.version.install-now')}
        </Button>
      </span>
    );
  }
  return (
    <Row
      title={T('app.settings.update.auto-update')}
      summary={T('app.settings.update.auto-update-summary')}
      more={more}
      action={
        <Switch
          aria-label={T('app.settings.update.auto-update')}
          isSelected={uiConfig.switchAutoUpdate !== false}
          onValueChange={(on) => {
            updateUiConfigItems({ switchAutoUpdate: on });
            if (on) void check_app_updates({ interval_hours: 0, manual_check: false, stateProps: props });
          }}
        />
      }
    />
  );
}

function LanguageRow() {
  const { T, get_lang, updateUiConfigItems } = useShared();
  const languages = useStore((s) => s.app.languages);
  // A language without translation files (the system's "c", say) shows in English.
  const lang = get_lang();
  const current = languages.some((l) => l.code === lang) ? lang : 'en';
  const choose = async (code: string) => {
    // An empty choice loads English, and English is what is saved.
    const lang = code || 'en';
    try {
      const reply = await call_action('i18n.load.translation', { lang_code: lang });
      set_lang(lang);
      set_translation(reply?.content);
      updateUiConfigItems({ lang });
    } catch (e) {
      console.error('i18n.load.translation error:', e);
      toast.error(T('app.error.failed-to-load-translation', [error_text(e)]));
    }
  };
  return (
    <Row
      title={T('app.settings.language.title')}
      summary={T('app.settings.language.summary')}
      more={<ExternalLink url={TRANSLATIONS_REPOSITORY_URL}>{T('Open Languages Repository')}</ExternalLink>}
      action={
        <Select
          aria-label="Language selection"
          className="w-48"
          size="sm"
          isRequired
          placeholder={T('app.settings.language.placeholder')}
          startContent={<LuLanguages />}
          selectedKeys={[current]}
          onSelectionChange={(keys) => {
            const [code] = [...(keys as Set<string>)];
            void choose(code ?? '');
          }}
        >
          {languages.map((l) => (
            <SelectItem key={l.code}>{l.name}</SelectItem>
          ))}
        </Select>
      }
    />
  );
}

function ChatGroupRow() {
  const group = (label: string, { number, qr }: { number: string; qr: string }) => (
    <Popover placement="bottom">
      <PopoverTrigger>
        <button type="button" className="text-small underline underline-offset-2">
          {label}
        </button>
      </PopoverTrigger>
      <PopoverContent className="flex flex-col items-center gap-2 p-3">
        <img src={qr} width={128} height={128} alt={label} draggable={false} onContextMenu={(e) => e.preventDefault()} />
        <Snippet size="sm" symbol="" variant="flat">
          {number}
        </Snippet>
      </PopoverContent>
    </Popover>
  );
  return (
    <Row
      title="中文交流群"
      summary="加入中文用户群，即时交流与互助"
      action={
        <span className="flex gap-3">
          {group('微信', CHAT_GROUPS.wechat)}
          {group('QQ群', CHAT_GROUPS.qq)}
        </span>
      }
    />
  );
}

export default function Settings() {
  const { T, isDebug, uiConfig, appVersion } = useShared();
  const { hash } = useLocation();

  // A link to a section ("#section-contact") scrolls to it and lights it up for a second.
  useEffect(() => {
    if (!hash) return;
    const element = document.getElementById(decodeURIComponent(hash.slice(1)));
    if (!element) return;
    element.scrollIntoView({ behavior: 'smooth' });
    element.classList.add('bg-sky-600');
    const timer = setTimeout(() => element.classList.remove('bg-sky-600'), 1000);
    return () => clearTimeout(timer);
  }, [hash]);

  const mail = `mailto:${FEEDBACK_EMAIL}?subject=Feedback%20for%20Quillmarsh%20v${appVersion.current}`;
  return (
    <MainLayout>
      <div data-page="settings" className="flex flex-col gap-4 p-4">
        <Section title={T('Application')}>
          <VersionRow />
          <AutoUpdateRow />
          <LanguageRow />
          <Row
            title={T('Source Code')}
            summary={T('app.settings.source-code.summary')}
            action={
              <Button size="sm" variant="flat" onPress={() => void open_link(SOURCE_REPOSITORY_URL)}>
                {T('Open Repository')}
              </Button>
            }
          />
        </Section>
        <Section title={T('app.settings.feedback.title')} id="section-contact">
          <Row
            title={T('Discuss on Github')}
            summary={T('app.settings.feedback.discuss-on-github-summary')}
            action={
              <Button size="sm" variant="flat" onPress={() => void open_link(DISCUSSION_URL)}>
                {T('Open Webpage')}
              </Button>
            }
          />
          {uiConfig.lang === 'zh' ? (
            <ChatGroupRow />
          ) : (
            <Row
              title={T('app.settings.feedback.email')}
              more={
                <Snippet size="sm" symbol="" variant="flat" classNames={{ pre: 'select-text' }}>
                  {FEEDBACK_EMAIL}
                </Snippet>
              }
              action={
                <Button size="sm" variant="flat" onPress={() => void open_link(mail)}>
                  {T('app.settings.feedback.open-email')}
                </Button>
              }
            />
          )}
        </Section>
        <Section title={T('app.settings.dirs.title')}>
          <Row
            title={T('app.settings.dirs.app-data-dir')}
            summary={T('app.settings.dirs.app-data-dir-summary')}
            action={
              <Button
                size="sm"
                variant="flat"
                onPress={() =>
                  void call_action('path.locate.app_data_dir', {}).catch((e) => console.error('Failed to locate app data directory:', e))
                }
              >
                {T('Open Folder')}
              </Button>
            }
          />
        </Section>
        {isDebug === true && (
          <Button
            size="sm"
            variant="light"
            className="w-fit"
            onPress={() => void call_action('open.dev_tools', {}).catch((e) => console.error('Failed to open dev tools:', e))}
          >
            dev tools
          </Button>
        )}
        <div className="bottom-base-line" />
      </div>
    </MainLayout>
  );
}
