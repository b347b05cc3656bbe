import type { ReactNode } from 'react';
import {
  LuFolder, LuFileImage, LuFileType, LuFileVideo, LuFileAudio, LuFileText, LuFileCode2, LuFileJson,
  LuFilePen, LuPresentation, LuFileSpreadsheet, LuBookOpen, LuFileArchive, LuFile,
} from 'react-icons/lu';
import { FaRegFilePdf } from 'react-icons/fa';

// Tested in this order: the first group that names the extension wins ("html" is markup).
const GROUPS: [string[], (size: number) => ReactNode][] = [
  [['jpg', 'jpeg', 'png', 'gif', 'bmp', 'ico', 'svg', 'webp', 'tiff', 'tif', 'heic', 'heif', 'avif'], (s) => <LuFileImage size={s} />],
  [['ttf', 'otf', 'woff', 'woff2', 'eot'], (s) => <LuFileType size={s} />],
  [['mp4', 'mov', 'webm', 'mkv', 'avi', 'flv'], (s) => <LuFileVideo size={s} />],
  [['mp3', 'm4a', 'wav', 'flac', 'ape', 'ogg'], (s) => <LuFileAudio size={s} />],
  [['txt', 'log', 'ini', 'cfg', 'conf', 'env'], (s) => <LuFileText size={s} />],
  [['markdown', 'md', 'html', 'htm'], (s) => <LuFileCode2 size={s} />],
  [['json', 'xml', 'yaml', 'yml', 'toml'], (s) => <LuFileJson size={s} />],
  [['doc', 'docx', 'rtx'], (s) => <LuFilePen size={s} />],
  [['ppt', 'pptx', 'key'], (s) => <LuPresentation size={s} />],
  [['xls', 'xlsx', 'numbers', 'csv'], (s) => <LuFileSpreadsheet size={s} />],
  [['pdf'], (s) => <FaRegFilePdf size={s} />],
  [['mobi', 'epub', 'azw3'], (s) => <LuBookOpen size={s} />],
  [['js', 'jsx', 'html', 'css', 'py', 'rs', 'cpp'], (s) => <LuFileCode2 size={s} />],
  [['zip', 'rar', '7z', 'tar', 'gz', 'iso', 'dmg'], (s) => <LuFileArchive size={s} />],
];

export function file_type_group(isDir: boolean, ext?: string | null): number {
  if (isDir) return -1;
  const e = (ext ?? '').toLowerCase();
  return GROUPS.findIndex(([exts]) => exts.includes(e));
}

export function file_type_icon(isDir: boolean, ext?: string | null, size = 18): ReactNode {
  const group = file_type_group(isDir, ext);
  if (group === -1) return isDir ? <LuFolder size={size} /> : <LuFile size={size} />;
  return GROUPS[group][1](size);
}
