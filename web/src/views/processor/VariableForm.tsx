import { useEffect, useRef, useState } from 'react';
import { Autocomplete, AutocompleteItem, Button, Input, Switch } from '@heroui/react';
import toast from 'react-hot-toast';
import { LuFolderOpen } from 'react-icons/lu';
import { useShared } from '../../context';
import { call_action, dialog_paths, open_dialog, save_dialog } from '../../lib/ipc';
import { pick_i18n_text } from '../../lib/i18n';
import { make_unused_file_path } from '../../lib/utils';
import {
  DEFAULT_STYLE_WIDTH,
  is_variable_applicable,
  matches_pattern,
  parse_decimal,
  parse_whole_number,
  select_options,
  variable_description,
  type FunctionVariable,
} from '../../lib/variables';

const args = () => window.fileTaskManager.prepared.args;

// Each input tells the form when it stored a value, so that variables depending on it
// (conditions, the save-to target's format) are evaluated again.
interface InputProps {
  variable: FunctionVariable;
  changed: () => void;
}
const WHOLE = ['integer', 'int', 'number'];

function classes_of(v: FunctionVariable): string {
  return (typeof v.style_width === 'string' ? v.style_width : DEFAULT_STYLE_WIDTH) + (v.hidden ? ' hidden' : '');
}

function shown(value: unknown): string {
  return value === undefined || value === null ? '' : String(value);
}

// Number, text and colour inputs share one shape; they differ in how a typed text is parsed.
function ValueInput({ variable, changed }: InputProps) {
  const { T } = useShared();
  const [value, setValue] = useState<unknown>(args()[variable.name]);
  const [text, setText] = useState(shown(args()[variable.name]));
  const [error, setError] = useState('');
  const type = variable.type;
  const isWhole = WHOLE.includes(type);
  const isFloat = type === 'float';
  const isColor = type === 'color';
  const unit = pick_i18n_text(variable.unit);

  const store = (next: unknown) => {
    args()[variable.name] = next;
    setValue(next);
    changed();
  };
  const onChange = (typed: string) => {
    setText(typed);
    if (typed === '') return;
    const parsed = isWhole ? parse_whole_number(typed, value) : isFloat ? parse_decimal(typed, value) : typed;
    store(parsed);
    setError('');
    const pattern = variable.validation?.regex;
    if (pattern && !matches_pattern(pattern, typed)) setError(T('Invalid input, please check the format.'));
  };
  const clear = () => {
    const empty = isColor ? 'transparent' : '';
    setText(empty);
    store(empty);
  };
  const description = isColor ? T(shown(value)) || ' ' : variable_description(value, variable);
  return (
    <Input
      id={'arg-' + variable.name}
      className={classes_of(variable)}
      type={isColor ? 'color' : isWhole || isFloat ? 'number' : 'text'}
      label={pick_i18n_text(variable.label)}
      placeholder={pick_i18n_text(variable.placeholder) || ' '}
      labelPlacement="outside"
      description={description}
      isRequired={!!variable.required}
      min={variable.min}
      max={variable.max}
      step={isWhole || isFloat ? variable.step ?? (isFloat ? 0.1 : 1) : undefined}
      value={isColor && text === 'transparent' ? '#000000' : text}
      onValueChange={onChange}
      onBlur={() => setText(shown(args()[variable.name]))}
      isClearable={!isFloat && !unit}
      onClear={clear}
      endContent={unit ? <span className="text-small text-default-400">{unit}</span> : undefined}
      isInvalid={error !== ''}
      errorMessage={error}
      validationBehavior="aria"
    />
  );
}

function FileInput({ variable, changed }: InputProps) {
  const { T } = useShared();
  const [value, setValue] = useState(shown(args()[variable.name]));
  const pick = async () => {
    try {
      const filters = (variable.filters ?? []).map((f) => ({ name: pick_i18n_text(f.name), extensions: f.extensions ?? [] }));
      const [chosen] = dialog_paths(await open_dialog({ multiple: false, directory: false, filters }));
      if (chosen) {
        args()[variable.name] = chosen;
        setValue(chosen);
        changed();
      }
    } catch (e) {
      console.error('open dialog error:', e);
    }
  };
  return (
    <div className="flex w-full items-end gap-2">
      <Input
        id={'arg-' + variable.name}
        className="flex-1"
        label={pick_i18n_text(variable.label)}
        labelPlacement="outside"
        placeholder=" "
        isReadOnly
        isRequired={!!variable.required}
        value={value}
        validationBehavior="aria"
      />
      <Button isIconOnly variant="flat" aria-label={T('app.option.select_file')} onPress={pick}>
        <LuFolderOpen />
      </Button>
    </div>
  );
}

function SelectInput({ variable, changed }: InputProps) {
  const [value, setValue] = useState<unknown>(args()[variable.name]);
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
        if (!option) return;
        args()[variable.name] = option.value;
        setValue(option.value);
        changed();
      }}
      validationBehavior="aria"
    >
      {options.map((o) => (
        <AutocompleteItem key={String(o.value)}>{pick_i18n_text(o.label) || String(o.value)}</AutocompleteItem>
      ))}
    </Autocomplete>
  );
}

function SwitchInput({ variable, changed }: InputProps) {
  const [on, setOn] = useState(!!args()[variable.name]);
  return (
    <Switch
      id={'arg-' + variable.name}
      className={DEFAULT_STYLE_WIDTH + (variable.hidden ? ' hidden' : '')}
      isSelected={on}
      onValueChange={(next) => {
        args()[variable.name] = next;
        setOn(next);
        changed();
      }}
    >
      {pick_i18n_text(on ? variable.true?.label : variable.false?.label)}
    </Switch>
  );
}

type TargetKind = 'dir' | 'file';

export function save_to_kind(variable: FunctionVariable): TargetKind {
  if (variable.is_dir === true) return 'dir';
  if (variable.is_dir === false) return 'file';
  const parsed = window.fileProcessor.paths.parsed;
  return !Array.isArray(parsed) && parsed.is_multiple_files ? 'dir' : 'file';
}

function SaveToInput({ variable, changed }: InputProps) {
  const { T } = useShared();
  const kind = save_to_kind(variable);
  const key = kind === 'dir' ? 'output_dir' : 'output_file';
  const saveTo = window.fileTaskManager.prepared.save_to;
  const [target, setTarget] = useState(shown(saveTo[key]));
  const lastFormat = useRef<unknown>(Symbol('not computed yet'));

  const store = (path: string) => {
    const current = window.fileTaskManager.prepared.save_to;
    delete current.output_dir;
    delete current.output_file;
    current[key] = path;
    setTarget(path);
    changed();
  };

  const firstShowing = useRef(true);
  if (firstShowing.current) {
    firstShowing.current = false;
    const current = args().to_format;
    if ((current === undefined || current === null || current === '') && variable.to_format !== undefined) {
      args().to_format = variable.to_format;
    }
  }
  const format = args().to_format;

  useEffect(() => {
    if (lastFormat.current === format) return;
    lastFormat.current = format;
    const first = window.fileProcessor.paths.selected[0];
    if (!first) return;
    if (kind === 'file') {
      void make_unused_file_path({ path: first, ext: (format as string) || variable.to_format, callback: (p) => p && store(p) });
    } else {
      call_action('path.read', { path: first })
        .then((reply) => {
          const info = reply?.content ?? {};
          store(info.is_file ? info.parent_dir : first);
        })
        .catch((e) => console.error('path.read error:', e));
    }
  });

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
        label={T('app.option.save_to')}
        labelPlacement="outside"
        placeholder=" "
        isRequired={!!variable.required}
        value={target}
        onValueChange={(typed) => {
          if (typed !== '') store(typed);
          else setTarget(typed);
        }}
        isClearable
        onClear={() => store('')}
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
  const pkg = supportedFileFunctions.items?.[selectedFileFunctionName];
  const variables = function_variables(pkg);
  const reported = useRef<string>('');
  const [, setRevision] = useState(0);
  const changed = () => setRevision((n) => n + 1);

  useEffect(() => {
    if (variables !== null || reported.current === selectedFileFunctionName) return;
    reported.current = selectedFileFunctionName;
    console.error('Quamb variables is not an array');
    toast.error(T('Invalid file_function/function variables format, must be an array.'));
  });
  if (!variables) return null;

  for (const v of variables) {
    if (v && typeof v === 'object' && args()[v.name] === undefined && v.default !== undefined) args()[v.name] = v.default;
  }

  return (
    <div className="flex flex-wrap items-start gap-x-4 gap-y-6">
      {variables.map((v, i) => {
        let applies = false;
        try {
          applies = is_variable_applicable(v, args());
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
            return <ValueInput key={key} variable={v} changed={changed} />;
          case 'file':
            return <FileInput key={key} variable={v} changed={changed} />;
          case 'select':
            return <SelectInput key={key} variable={v} changed={changed} />;
          case 'switch':
            return <SwitchInput key={key} variable={v} changed={changed} />;
          case '@save_to':
            return <SaveToInput key={key} variable={v} changed={changed} />;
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
