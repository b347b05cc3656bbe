import { createContext, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { call_action, set_config_items } from './lib/ipc';
import { get_lang, translate } from './lib/i18n';
import { reparse_selection, update_selected_paths, type SelectionAction } from './lib/selection';
import { notify_stores, useStore, type JsonObject, type VersionRecord } from './lib/stores';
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
}

const SharedContext = createContext<{ passingProps: PassingProps } | null>(null);

// The newest shared props, for callbacks that outlive the component that started them
// (a task that ends after its page was left).
let latestProps: PassingProps | null = null;
export const current_props = (): PassingProps | null => latestProps;

// The store updates of the context: each replaces the object it changes and tells the readers.
function updateAppVersion(key: keyof VersionRecord, value: unknown): void {
  window.app.version = { ...window.app.version, [key]: value };
  notify_stores();
}

function updateUiConfigItems(items: JsonObject): void {
  window.app.config.ui = { ...window.app.config.ui, ...items };
  notify_stores();
  void set_config_items('ui', items);
}

function updateQuambConfigItems(items: JsonObject): void {
  window.app.config.quambs = { ...window.app.config.quambs, ...items };
  notify_stores();
  void set_config_items('file_function', items);
}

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

function start_loading_packages(props: () => PassingProps): void {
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
      call_action('load.file.functions', {})
        // A selection made in the first second was parsed against no packages at all.
        .then(() => reparse_selection(props()))
        .catch((e) => console.error('load.file.functions:', e))
        .finally(() => {
          window.app.fileFunctionsLoaded = true;
          notify_stores();
        });
    }
  }, 1000);
}

export function SharedProvider({ children }: { children: ReactNode }) {
  const [isDebug, setIsDebug] = useState<boolean | null>(null);
  const [platform, setPlatform] = useState<string | null>(null);
  const [parsedPaths, setParsedPaths] = useState<any[]>([]);
  const [isNoticeInstallNewApp, setIsNoticeInstallNewApp] = useState(false);
  const [pathOfFileView, setPathOfFileView] = useState('');
  const [selectedTaskId, setSelectedTaskId] = useState<string | null>(null);
  const [showTaskResult, setShowTaskResult] = useState(false);
  const [showModalQuamb, setShowModalQuamb] = useState(false);
  const [showModalQuambFinder, setShowModalQuambFinder] = useState(false);
  const [selectedFileFunctionName, setSelectedFileFunctionName] = useState('');
  const [supportedFileFunctions, setSupportedFileFunctions] = useState<JsonObject>({});
  // Replaced (never mutated) when they change, so a new object means new props for every page.
  const uiConfig = useStore((s) => s.app.config.ui);
  const appVersion = useStore((s) => s.app.version);
  const quambs = useStore((s) => s.app.config.quambs);
  // Every text a page shows goes through `T`; a new translation re-renders them all.
  const translation = useStore((s) => s.app.translation);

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
      updateAppVersion,
      updateUiConfigItems,
      updateQuambConfigItems,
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
      quambs,
      translation,
    ],
  );

  const propsRef = useRef(passingProps);
  useLayoutEffect(() => {
    propsRef.current = passingProps;
    latestProps = passingProps;
  }, [passingProps]);

  // Bound once; each call reads the newest props.
  useLayoutEffect(() => {
    const methods = window.fileProcessor.pathMethods;
    const bind = (action: SelectionAction) => (paths: Iterable<string> = []) =>
      update_selected_paths({ action, paths, stateProps: propsRef.current });
    methods.append = bind('append');
    methods.remove = bind('remove');
    methods.clear = () => bind('clear')([]);
    methods.replace = bind('replace');
  }, []);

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
    start_loading_packages(() => propsRef.current);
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
