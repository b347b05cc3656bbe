import { useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import { Autocomplete, AutocompleteItem, Button, Input, Switch } from '@heroui/react';
import { set_prepared_arg, set_save_target, stores, useStore, type ParsedPaths, type PreparedRun } from '../../lib/stores';
import toast from 'react-hot-toast/headless';
import { LuFolderOpen, LuX } from 'react-icons/lu';
import { useShared } from '../../context';
import { call_action, dialog_paths, open_dialog, save_dialog } from '../../lib/ipc';
import { pick_i18n_text } from '../../lib/i18n';
import { make_unused_file_path } from '../../lib/utils';
import {
  DEFAULT_STYLE_WIDTH,
  is_variable_applicable,
  parse_decimal,
  parse_whole_number,
  select_options,
  field_error,
  variable_description,
  type FunctionVariable,
} from '../../lib/variables';

const args = () => stores().fileTaskManager.prepared.args;

interface InputProps {
  variable: FunctionVariable;
}
const WHOLE = ['integer', 'int', 'number'];

function classes_of(v: FunctionVariable): string {
  return (typeof v.style_width === 'string' ? v.style_width : DEFAULT_STYLE_WIDTH) + (v.hidden ? ' hidden' : '');
}

function shown(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

// The clear button and the unit sit side by side after the value. The toolkit's own clear
// button would wrap the unit (a press on the unit wiped the value) and clears on Escape, which
// must close the dialog instead.
function EndContent({ onClear, unit }: { onClear?: () => void; unit: string }) {
  const { T } = useShared();
  if (!onClear && !unit) return null;
  return (
    <span className="flex shrink-0 items-center gap-1">
      {onClear && (
        <button
          type="button"
          tabIndex={-1}
          aria-label={T('app.option.clear')}
          className="flex h-5 w-5 items-center justify-center rounded-full text-default-400 hover:bg-default-200 hover:text-foreground"
          onClick={onClear}
        >
          <LuX size={12} />
        </button>
      )}
      {unit && (
        <span aria-label="unit" className="pointer-events-none select-none text-small text-default-400">
          {unit}
        </span>
      )}
    </span>
  );
}

// The input is named by the label's words alone, through aria-labelledby. The toolkit would add
// an aria-label of its own and then name the input by itself and the label: Chromium read that as
// the label twice, WebKitGTK as the value followed by the label. The emptied aria-label counts as
// none, and the required mark drawn beside the words stays out of the name.
function useLabelled(text: string, required: boolean) {
  const id = useId();
  if (!text) return { isRequired: required };
  return {
    label: (
      <>
        <span id={id}>{text}</span>
        {required && (
          <span aria-hidden="true" className="ms-0.5 text-danger">
            *
          </span>
        )}
      </>
    ),
    'aria-label': '',
    'aria-labelledby': id,
    isRequired: required,
    classNames: { label: 'after:content-none' },
  };
}

// The toolkit shows an error in place of the help text; the help stays below the error, since it
// often says what the value has to look like.
function FieldError({ lines, help }: { lines: string[]; help: string }) {
  return (
    <span className="flex flex-col">
      {lines.map((line) => (
        <span key={line}>{line}</span>
      ))}
      {help.trim() !== '' && (
        <span aria-label="Field Help" className="text-default-500">
          {help}
        </span>
      )}
    </span>
  );
}

// Number, text and colour inputs share one shape; they differ in how a typed text is parsed.
function ValueInput({ variable }: InputProps) {
  const { T } = useShared();
  const value = useStore((s) => s.fileTaskManager.prepared.args[variable.name]);
  const [text, setText] = useState(shown(value));
  const [error, setError] = useState<string[]>([]);
  const type = variable.type;
  const isWhole = WHOLE.includes(type);
  const isFloat = type === 'float';
  const isColor = type === 'color';
  const unit = pick_i18n_text(variable.unit);

  const onChange = (typed: string) => {
    setText(typed);
    if (typed === '') return;
    const parsed = isWhole ? parse_whole_number(typed, value) : isFloat ? parse_decimal(typed, value) : typed;
    set_prepared_arg(variable.name, parsed);
    setError(field_error(variable, parsed, typed));
  };
  const clear = () => {
    const empty = isColor ? 'transparent' : '';
    setText(empty);
    setError([]);
    set_prepared_arg(variable.name, empty);
  };
  const description = isColor ? T(shown(value)) || ' ' : variable_description(value, variable);
  const label = useLabelled(pick_i18n_text(variable.label), !!variable.required);
  return (
    <Input
      id={'arg-' + variable.name}
      className={classes_of(variable)}
      type={isColor ? 'color' : isWhole || isFloat ? 'number' : 'text'}
      {...label}
      placeholder={pick_i18n_text(variable.placeholder) || ' '}
      labelPlacement="outside"
      description={description}
      min={variable.min}
      max={variable.max}
      step={isWhole || isFloat ? variable.step ?? (isFloat ? 0.1 : 1) : undefined}
      value={isColor && text === 'transparent' ? '#000000' : text}
      onValueChange={onChange}
      onBlur={() => setText(shown(args()[variable.name]))}
      endContent={<EndContent unit={unit} onClear={!isFloat && !unit ? clear : undefined} />}
      isInvalid={error.length > 0}
      errorMessage={<FieldError lines={error} help={description} />}
      validationBehavior="aria"
    />
  );
}

function FileInput({ variable }: InputProps) {
  const { T } = useShared();
  const value = useStore((s) => shown(s.fileTaskManager.prepared.args[variable.name]));
  const label = useLabelled(pick_i18n_text(variable.label), !!variable.required);
  const pick = async () => {
    try {
      const filters = (variable.filters ?? []).map((f) => ({ name: pick_i18n_text(f.name), extensions: f.extensions ?? [] }));
      const [chosen] = dialog_paths(await open_dialog({ multiple: false, directory: false, filters }));
      if (chosen) set_prepared_arg(variable.name, chosen);
    } catch (e) {
      console.error('open dialog error:', e);
    }
  };
  return (
    <div className="flex w-full items-end gap-2">
      <Input
        id={'arg-' + variable.name}
        className="flex-1"
        {...label}
        labelPlacement="outside"
        placeholder=" "
        isReadOnly
        value={value}
        validationBehavior="aria"
      />
      <Button isIconOnly variant="flat" aria-label={T('app.option.select_file')} onPress={pick}>
        <LuFolderOpen />
      </Button>
    </div>
  );
}

function SelectInput({ variable }: InputProps) {
  const value = useStore((s) => s.fileTaskManager.prepared.args[variable.name]);
  const options = select_options(variable);
  return (
    <Autocomplete
      id={'arg-' + variable.name}
      className={classes_of(variable)}
      label={pick_i18n_text(variable.label)}
      labelPlacement="outside"
      placeholder=" "
      description={variable_description(value, variable)}
      isRequired={!!variable.required}
      selectedKey={value === undefined || value === null ? null : String(value)}
      onSelectionChange={(key) => {
        const option = options.find((o) => String(o.value) === key);
        if (option) set_prepared_arg(variable.name, option.value);
      }}
      validationBehavior="aria"
    >
      {options.map((o) => (
        <AutocompleteItem key={String(o.value)}>{pick_i18n_text(o.label) || String(o.value)}</AutocompleteItem>
      ))}
    </Autocomplete>
  );
}

function SwitchInput({ variable }: InputProps) {
  const on = useStore((s) => !!s.fileTaskManager.prepared.args[variable.name]);
  return (
    <Switch
      id={'arg-' + variable.name}
      className={DEFAULT_STYLE_WIDTH + (variable.hidden ? ' hidden' : '')}
      isSelected={on}
      onValueChange={(next) => set_prepared_arg(variable.name, next)}
    >
      {pick_i18n_text(on ? variable.true?.label : variable.false?.label)}
    </Switch>
  );
}

type TargetKind = 'dir' | 'file';

export function save_to_kind(variable: FunctionVariable, parsed: ParsedPaths | []): TargetKind {
  if (variable.is_dir === true) return 'dir';
  if (variable.is_dir === false) return 'file';
  return !Array.isArray(parsed) && parsed.is_multiple_files ? 'dir' : 'file';
}

// Per prepared run (a new one comes with every selection change) and function: the format its
// target was made for, the target, and whether the user has set it. The run holds one target for
// whichever form is open; each function keeps its own here, so that no form shows another's.
interface Target {
  format: unknown;
  touched: boolean;
  path: string;
}
const runTargets = new WeakMap<PreparedRun, Map<string, Target>>();

function targets_of(prepared: PreparedRun): Map<string, Target> {
  let targets = runTargets.get(prepared);
  if (!targets) runTargets.set(prepared, (targets = new Map()));
  return targets;
}

function SaveToInput({ variable }: InputProps) {
  const { T } = useShared();
  const parsed = useStore((s) => s.fileProcessor.paths.parsed);
  const kind = save_to_kind(variable, parsed);
  const key = kind === 'dir' ? 'output_dir' : 'output_file';
  const prepared = useStore((s) => s.fileTaskManager.prepared);
  const name = prepared.file_function_name;
  // What the field shows is what a run will use.
  const target = shown(prepared.save_to[key]);
  const format = prepared.args.to_format;
  const label = useLabelled(T('app.option.save_to'), !!variable.required);

  // The default target follows the format; a target the user set survives closing and
  // reopening the dialog until the format or the selection changes. Before the first paint, so
  // that the field never shows the target of the form opened before.
  useLayoutEffect(() => {
    const targets = targets_of(prepared);
    const made = targets.get(name);
    if (made && made.format === format) {
      set_save_target(prepared, key, made.path);
      return;
    }
    const mark: Target = { format, touched: false, path: made?.path ?? '' };
    targets.set(name, mark);
    set_save_target(prepared, key, mark.path);
    const first = stores().fileProcessor.paths.selected[0];
    if (!first) return;
    const apply = (path: string) => {
      if (mark.touched || targets.get(name) !== mark) return;
      mark.path = path;
      // The answer may come while another function's form is open; this one shows it when reopened.
      if (prepared.file_function_name === name) set_save_target(prepared, key, path);
    };
    if (kind === 'file') {
      void make_unused_file_path({ path: first, ext: (format as string) || variable.to_format, callback: (p) => p && apply(p) });
    } else {
      call_action('path.read', { path: first })
        .then((reply) => {
          const info = reply?.content ?? {};
          apply((info.is_file || variable.propose_parent) && info.parent_dir ? info.parent_dir : first);
        })
        .catch((e) => console.error('path.read error:', e));
    }
  }, [prepared, name, format, kind, key, variable.to_format, variable.propose_parent]);

  const store = (path: string) => {
    const mark = targets_of(prepared).get(name);
    if (mark) {
      mark.touched = true;
      mark.path = path;
    }
    set_save_target(prepared, key, path);
  };

  const pick = async () => {
    try {
      const title = T('app.option.select_save_to_path');
      const answer =
        kind === 'dir'
          ? await open_dialog({ title, defaultPath: target || '', directory: true })
          : await save_dialog({ title, defaultPath: target || '' });
      const [chosen] = dialog_paths(answer);
      if (chosen) store(chosen);
    } catch (e) {
      console.error('save-to dialog error:', e);
    }
  };

  return (
    <div className="flex w-full items-end gap-2">
      <Input
        id="input-save-to-path"
        className="flex-1"
        {...label}
        labelPlacement="outside"
        placeholder=" "
        value={target}
        onValueChange={store}
        endContent={<EndContent unit="" onClear={target ? () => store('') : undefined} />}
        validationBehavior="aria"
      />
      <Button isIconOnly variant="flat" aria-label={T('app.option.select_save_to_path')} onPress={pick}>
        <LuFolderOpen />
      </Button>
    </div>
  );
}

export function function_variables(pkg: any): FunctionVariable[] | null {
  const variables = pkg?.variables;
  if (variables === undefined || variables === null) return [];
  return Array.isArray(variables) ? variables : null;
}

export default function VariableForm() {
  const { T, supportedFileFunctions, selectedFileFunctionName } = useShared();
  const args = useStore((s) => s.fileTaskManager.prepared.args);
  const pkg = supportedFileFunctions.items?.[selectedFileFunctionName];
  const variables = function_variables(pkg);
  const reported = useRef<string>('');

  useEffect(() => {
    if (variables !== null || reported.current === selectedFileFunctionName) return;
    reported.current = selectedFileFunctionName;
    console.error('Quamb variables is not an array');
    toast.error(T('Invalid file_function/function variables format, must be an array.'));
  });
  if (!variables) return null;

  return (
    <div className="flex flex-wrap items-start gap-x-4 gap-y-6">
      {variables.map((v, i) => {
        let applies = false;
        try {
          applies = is_variable_applicable(v, args);
        } catch (e) {
          console.error(e instanceof Error ? e.message : e);
        }
        if (!applies) return null;
        const key = `${selectedFileFunctionName}-${i}-${v.name}`;
        switch (v.type) {
          case 'integer':
          case 'int':
          case 'number':
          case 'float':
          case 'text':
          case 'string':
          case 'color':
            return <ValueInput key={key} variable={v} />;
          case 'file':
            return <FileInput key={key} variable={v} />;
          case 'select':
            return <SelectInput key={key} variable={v} />;
          case 'switch':
            return <SwitchInput key={key} variable={v} />;
          case '@save_to':
            return <SaveToInput key={key} variable={v} />;
          default:
            return <UnknownType key={key} type={String(v.type)} />;
        }
      })}
    </div>
  );
}

function UnknownType({ type }: { type: string }) {
  const { T } = useShared();
  useEffect(() => {
    console.error('Unknown function variable type:', type);
    toast.error(T('Unknown function variable type: ') + type);
  }, [type, T]);
  return null;
}
