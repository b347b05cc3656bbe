#!/usr/bin/env python3
"""Checks that no include in src/ runs upwards.

Floors, from the ground up:
  thelib                          the file library and the logger: includes nothing above it
  app                             the application's data folders and its logger set-up
  commands, functions, config     the command families, the package registries, the settings
  main, shell                     the IPC entry and the window; the shell reaches main only
                                  through the composition root (main/compose.h, main/main.cpp)
Headers at the top of src/ (call_error.h) stand on thelib only.

Prints each offending include and a closing line "N passed, N failed" (one check per file);
exits non-zero when one fails.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

FLOOR = {"thelib": 0, "": 0, "app": 1, "commands": 2, "functions": 2, "config": 2, "main": 3, "shell": 3}
# Files allowed to join main and the shell.
COMPOSITION_ROOT = {"main/compose.h", "main/main.cpp"}


def folder_of(relative: str) -> str:
    parts = relative.split("/")
    return parts[0] if len(parts) > 1 else ""


def problems_of(relative: str, text: str) -> list[str]:
    here = folder_of(relative)
    found = []
    for target in INCLUDE.findall(text):
        if not (SRC / target).exists():
            continue  # a generated header or one of a library
        there = folder_of(target)
        if here not in FLOOR or there not in FLOOR:
            found.append(f"{relative}: includes {target} from a folder outside the map")
        elif FLOOR[there] > FLOOR[here]:
            found.append(f"{relative}: includes {target}, a floor above")
        elif FLOOR[there] == 3 and there != here and relative not in COMPOSITION_ROOT:
            found.append(f"{relative}: includes {target}; main and the shell meet only in the composition root")
        elif here == "" and there != "thelib":
            found.append(f"{relative}: includes {target}; top-level headers stand on thelib only")
    return found


def main() -> int:
    passed = failed = 0
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in {".h", ".cpp", ".c", ".hpp"}:
            continue
        relative = path.relative_to(SRC).as_posix()
        found = problems_of(relative, path.read_text(errors="replace"))
        if found:
            failed += 1
            print("\n".join(found))
        else:
            passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
