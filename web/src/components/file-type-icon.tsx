import type { ReactNode } from 'react';
import {
  LuFolder, LuFileImage, LuFileType, LuFileVideo, LuFileAudio, LuFileText, LuFileCode2, LuFileJson,
  LuFilePen, LuPresentation, LuFileSpreadsheet, LuBookOpen, LuFileArchive, LuFile,
} from 'react-icons/lu';
import { FaRegFilePdf } from 'react-icons/fa';

// Tested in this order: the first group that names the extension wins ("html" is markup).
const GROUPS: [string, string[], (size: number) => ReactNode][] = [
  ['image', ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'ico', 'svg', 'webp', 'tiff', 'tif', 'heic', 'heif', 'avif'], (s) => <LuFileImage size={s} />],
  ['font', ['ttf', 'otf', 'woff', 'woff2', 'eot'], (s) => <LuFileType size={s} />],
  ['video', ['mp4', 'mov', 'webm', 'mkv', 'avi', 'flv'], (s) => <LuFileVideo size={s} />],
  ['audio', ['mp3', 'm4a', 'wav', 'flac', 'ape', 'ogg'], (s) => <LuFileAudio size={s} />],
  ['text', ['txt', 'log', 'ini', 'cfg', 'conf', 'env'], (s) => <LuFileText size={s} />],
  ['markup', ['markdown', 'md', 'html', 'htm'], (s) => <LuFileCode2 size={s} />],
  ['data', ['json', 'xml', 'yaml', 'yml', 'toml'], (s) => <LuFileJson size={s} />],
  ['word', ['doc', 'docx', 'rtx'], (s) => <LuFilePen size={s} />],
  ['presentation', ['ppt', 'pptx', 'key'], (s) => <LuPresentation size={s} />],
  ['spreadsheet', ['xls', 'xlsx', 'numbers', 'csv'], (s) => <LuFileSpreadsheet size={s} />],
  ['pdf', ['pdf'], (s) => <FaRegFilePdf size={s} />],
  ['ebook', ['mobi', 'epub', 'azw3'], (s) => <LuBookOpen size={s} />],
  ['code', ['js', 'jsx', 'html', 'css', 'py', 'rs', 'cpp'], (s) => <LuFileCode2 size={s} />],
  ['archive', ['zip', 'rar', '7z', 'tar', 'gz', 'iso', 'dmg'], (s) => <LuFileArchive size={s} />],
];

export function file_type_group(isDir: boolean, ext?: string | null): number {
  if (isDir) return -1;
  const e = (ext ?? '').toLowerCase();
  return GROUPS.findIndex(([, exts]) => exts.includes(e));
}

export function file_type_icon(isDir: boolean, ext?: string | null, size = 18): ReactNode {
  const group = file_type_group(isDir, ext);
  if (group === -1) return isDir ? <LuFolder size={size} /> : <LuFile size={size} />;
  return GROUPS[group][2](size);
}

// The group's name ("image", "archive" …), "folder" or "file".
export function file_type_name(isDir: boolean, ext?: string | null): string {
  const group = file_type_group(isDir, ext);
  if (group === -1) return isDir ? 'folder' : 'file';
  return GROUPS[group][0];
}
