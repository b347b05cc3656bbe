import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { call_action, set_config_items } from './lib/ipc';
import { get_lang, translate } from './lib/i18n';
import { update_selected_paths, type SelectionAction } from './lib/selection';
import { notify_stores, subscribe_stores, type JsonObject, type VersionRecord } from './lib/stores';
import { run_update_flow } from './lib/updates';

export interface PassingProps {
  isDebug: boolean | null;
  platform: string | null;
  uiConfig: JsonObject;
  parsedPaths: any[];
  setParsedPaths: (paths: any[]) => void;
  isNoticeInstallNewApp: boolean;
  setIsNoticeInstallNewApp: (value: boolean) => void;
  pathOfFileView: string;
  setPathOfFileView: (path: string) => void;
  selectedTaskId: string | null;
  setSelectedTaskId: (id: string | null) => void;
  showTaskResult: boolean;
  setShowTaskResult: (value: boolean) => void;
  showModalQuamb: boolean;
  setShowModalQuamb: (value: boolean) => void;
  showModalQuambFinder: boolean;
  setShowModalQuambFinder: (value: boolean) => void;
  selectedFileFunctionName: string;
  setSelectedFileFunctionName: (name: string) => void;
  supportedFileFunctions: JsonObject;
  setSupportedFileFunctions: (value: JsonObject) => void;
  appVersion: VersionRecord;
  T: typeof translate;
  get_lang: typeof get_lang;
  updateAppVersion: (key: keyof VersionRecord, value: unknown) => void;
  updateUiConfigItems: (items: JsonObject) => void;
  updateQuambConfigItems: (items: JsonObject) => void;
  storeRevision: number;
}

const SharedContext = createContext<{ passingProps: PassingProps } | null>(null);

// The newest shared props, for callbacks that outlive the component that started them
// (a task that ends after its page was left).
let latestProps: PassingProps | null = null;
export const current_props = (): PassingProps | null => latestProps;

export function useShared(): PassingProps {
  const value = useContext(SharedContext);
  if (!value) throw new Error('useShared outside SharedProvider');
  return value.passingProps;
}

function once(flag: string): boolean {
  const loading = window.app.isLoading;
  if (loading[flag]) return false;
  loading[flag] = true;
  return true;
}

function start_loading_packages(): void {
  setTimeout(() => {
    if (once('toolFunctions')) {
      call_action('load.tools', {})
        .then(() => call_action('tool_data.get_all_tools', {}))
        .then((reply) => {
          const tools = reply?.content ?? null;
          for (const item of Object.values<any>(tools?.items ?? {})) {
            item.available = null;
            item.version = null;
            item.installing = false;
          }
          window.app.tools = tools;
          notify_stores();
        })
        .catch((e) => console.error('load.tools:', e))
        .finally(() => {
          window.app.isLoading.toolFunctions = false;
        });
    }
    if (once('fileFunctions')) {
      call_action('load.file.functions', {}).catch((e) => console.error('load.file.functions:', e));
    }
  }, 1000);
}

export function SharedProvider({ children }: { children: ReactNode }) {
  const [storeRevision, setStoreRevision] = useState(0);
  const [isDebug, setIsDebug] = useState<boolean | null>(null);
  const [platform, setPlatform] = useState<string | null>(null);
  const [uiConfig, setUiConfig] = useState<JsonObject>(window.app.config.ui);
  const [parsedPaths, setParsedPaths] = useState<any[]>([]);
  const [isNoticeInstallNewApp, setIsNoticeInstallNewApp] = useState(false);
  const [pathOfFileView, setPathOfFileView] = useState('');
  const [selectedTaskId, setSelectedTaskId] = useState<string | null>(null);
  const [showTaskResult, setShowTaskResult] = useState(false);
  const [showModalQuamb, setShowModalQuamb] = useState(false);
  const [showModalQuambFinder, setShowModalQuambFinder] = useState(false);
  const [selectedFileFunctionName, setSelectedFileFunctionName] = useState('');
  const [supportedFileFunctions, setSupportedFileFunctions] = useState<JsonObject>({});
  const [appVersion, setAppVersion] = useState<VersionRecord>({ ...window.app.version });

  // Stores filled after the first render (translation, languages, tools) re-render their users.
  useEffect(() => subscribe_stores(() => setStoreRevision((n) => n + 1)), []);

  if (uiConfig !== window.app.config.ui) setUiConfig(window.app.config.ui);

  const passingProps = useMemo<PassingProps>(
    () => ({
      isDebug,
      platform,
      uiConfig,
      parsedPaths,
      setParsedPaths,
      isNoticeInstallNewApp,
      setIsNoticeInstallNewApp,
      pathOfFileView,
      setPathOfFileView,
      selectedTaskId,
      setSelectedTaskId,
      showTaskResult,
      setShowTaskResult,
      showModalQuamb,
      setShowModalQuamb,
      showModalQuambFinder,
      setShowModalQuambFinder,
      selectedFileFunctionName,
      setSelectedFileFunctionName,
      supportedFileFunctions,
      setSupportedFileFunctions,
      appVersion,
      T: translate,
      get_lang,
      updateAppVersion(key, value) {
        (window.app.version as any)[key] = value;
        setAppVersion({ ...window.app.version });
      },
      updateUiConfigItems(items) {
        window.app.config.ui = { ...window.app.config.ui, ...items };
        setUiConfig(window.app.config.ui);
        void set_config_items('ui', items);
      },
      updateQuambConfigItems(items) {
        Object.assign(window.app.config.quambs, items);
        setStoreRevision((n) => n + 1);
        void set_config_items('file_function', items);
      },
      storeRevision,
    }),
    [
      isDebug,
      platform,
      uiConfig,
      parsedPaths,
      isNoticeInstallNewApp,
      pathOfFileView,
      selectedTaskId,
      showTaskResult,
      showModalQuamb,
      showModalQuambFinder,
      selectedFileFunctionName,
      supportedFileFunctions,
      appVersion,
      storeRevision,
    ],
  );

  const propsRef = useRef(passingProps);
  propsRef.current = passingProps;
  latestProps = passingProps;
  const methods = window.fileProcessor.pathMethods;
  const bind = (action: SelectionAction) => (paths: Iterable<string> = []) =>
    update_selected_paths({ action, paths, stateProps: propsRef.current });
  methods.append = bind('append');
  methods.remove = bind('remove');
  methods.clear = () => bind('clear')([]);
  methods.replace = bind('replace');

  useEffect(() => {
    if (once('isDebug')) {
      call_action('env.is_debug', {})
        .then((reply) => setIsDebug(reply?.content === true))
        .catch((e) => {
          console.error('Failed to get debug status:', e);
          setIsDebug(false);
        });
    }
    if (once('platform')) {
      call_action('env.platform', {})
        .then((reply) => setPlatform(reply?.content ?? null))
        .catch((e) => console.error('Failed to get platform:', e));
    }
    start_loading_packages();
  }, []);

  useEffect(() => {
    if (isDebug !== false || window.app.event_bounds.disable_context_menu) return;
    window.app.event_bounds.disable_context_menu = true;
    window.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      event.stopPropagation();
    });
  }, [isDebug]);

  useEffect(() => {
    if (platform == null || window.app.event_bounds.update_timer) return;
    window.app.event_bounds.update_timer = true;
    setTimeout(() => void run_update_flow(propsRef.current), 5000);
  }, [platform]);

  return <SharedContext.Provider value={{ passingProps }}>{children}</SharedContext.Provider>;
}
