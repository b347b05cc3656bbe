#!/usr/bin/env python3
"""Checks that no include in src/ or rmbg/ runs upwards.

Floors, from the ground up:
  thelib                          the file library and the logger: includes nothing above it
  rmbg, app                       the background-removal model wrapper and its lock; the
                                  application's data folders and its logger set-up
  commands, functions, config     the command families, the package registries, the settings
  main, shell                     the IPC entry and the window; the shell reaches main only
                                  through the composition root (main/compose.h, main/main.cpp)
Headers at the top of src/ (call_error.h) stand on thelib only.

Inside thelib the families stand in this order (a family includes only itself and lower ranks):
  0  the ground: result.h, errors.h, log.h, poison.h, runtime.h, bytes.h, fd.h (their headers
     include only the ground; their implementations may use any family, since every family
     includes them)
  1  text
  2  platform
  3  files
  4  archive, exif, fonts, image
  5  svg (drawings stand on images), net (updates stand on archives)

Includes are resolved the way the compiler does: a quoted name first beside the including file,
then in the include folders (src/ and the folder that holds rmbg/); an angle-bracket name in the
include folders only. A header of ours must be named by its path from its include folder, in
quotes ("thelib/files/file_io.h", "rmbg/rmbg.h"); any other way to reach it fails, whether or not
a compiler would find it.

Usage: check_layout.py [ROOT] (the repository root by default). Prints each offending include
and a closing line "N passed, N failed" (one check per file); exits non-zero when one fails.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)

FLOOR = {"thelib": 0, "": 0, "rmbg": 1, "app": 1, "commands": 2, "functions": 2, "config": 2, "main": 3, "shell": 3}
# Files allowed to join main and the shell.
COMPOSITION_ROOT = {"main/compose.h", "main/main.cpp"}
FAMILY_RANK = {"": 0, "text": 1, "platform": 2, "files": 3, "archive": 4, "exif": 4, "fonts": 4, "image": 4,
               "svg": 5, "net": 5}
SOURCE_SUFFIXES = {".h", ".cpp", ".c", ".hpp"}


class Tree:
    def __init__(self, root: pathlib.Path):
        self.root = root.resolve()
        self.src = self.root / "src"
        # Include folder -> the prefix our names carry in it.
        self.include_dirs = [self.src, self.root]

    def canonical(self, path: pathlib.Path) -> str | None:
        """The one name by which a file of ours is included, or None for a file not ours."""
        path = path.resolve()
        if path.is_relative_to(self.src):
            return path.relative_to(self.src).as_posix()
        rmbg = self.root / "rmbg"
        if path.is_relative_to(rmbg):
            return path.relative_to(self.root).as_posix()
        return None

    def resolve(self, including: pathlib.Path, quote: str, name: str) -> pathlib.Path | None:
        folders = ([including.parent] if quote == '"' else []) + self.include_dirs
        for folder in folders:
            candidate = folder / name
            if candidate.is_file():
                return candidate
        return None

    def sources(self):
        for top in (self.src, self.root / "rmbg"):
            for path in sorted(top.rglob("*")):
                if path.suffix in SOURCE_SUFFIXES:
                    yield path


def floor_of(name: str) -> str:
    parts = name.split("/")
    return parts[0] if len(parts) > 1 else ""


def family_of(name: str) -> str:
    """The thelib family of a canonical name under thelib/ ("" for the ground)."""
    parts = name.split("/")
    return parts[1] if len(parts) > 2 else ""


def floor_problem(here: str, there: str) -> str | None:
    a, b = floor_of(here), floor_of(there)
    if a not in FLOOR or b not in FLOOR:
        return "from a folder outside the map"
    if FLOOR[b] > FLOOR[a]:
        return "a floor above"
    if FLOOR[b] == FLOOR[a] and b != a and FLOOR[a] > 0:
        if FLOOR[a] == 3 and here not in COMPOSITION_ROOT:
            return "main and the shell meet only in the composition root"
        if FLOOR[a] == 1:
            return "a neighbour on the same floor"
    if a == "" and b != "thelib":
        return "top-level headers stand on thelib only"
    if a == "thelib" and b == "thelib":
        fa, fb = family_of(here), family_of(there)
        if fa not in FAMILY_RANK or fb not in FAMILY_RANK:
            return "from a thelib family outside the order"
        if fa == "" and here.endswith(".h") and fb != "":
            return "a header of the ground includes a family"
        if fa != "" and fa != fb and FAMILY_RANK[fb] >= FAMILY_RANK[fa]:
            return f"the {fb} family does not stand below {fa}"
    return None


def problems_of(tree: Tree, path: pathlib.Path) -> list[str]:
    here = tree.canonical(path)
    found = []
    for quote, name in INCLUDE.findall(path.read_text(errors="replace")):
        target = tree.resolve(path, quote, name)
        if target is None:
            # Not found the compiler's way; still ours if the name leads to one of our files
            # from the repository root or from beside the file.
            for candidate in (tree.root / name, path.parent / name):
                if candidate.is_file() and tree.canonical(candidate):
                    target = candidate
                    break
        there = tree.canonical(target) if target else None
        if there is None:
            continue  # a generated header or one of a library
        if quote != '"' or name != there:
            found.append(f'{here}: includes {quote}{name}; name it "{there}"')
            continue
        problem = floor_problem(here, there)
        if problem:
            found.append(f"{here}: includes {there}, {problem}")
    return found


def main() -> int:
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    tree = Tree(root)
    passed = failed = 0
    for path in tree.sources():
        found = problems_of(tree, path)
        if found:
            failed += 1
            print("\n".join(found))
        else:
            passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
