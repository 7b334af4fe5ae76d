#!/usr/bin/python3
"""The programs load their libraries only from the system and LibreOffice's folders: a library
file left in the folder a program is started from is never loaded, whatever its name.

Usage: planted_library_test.py PROGRAM...
"""
import os
import subprocess
import sys
import tempfile


def libraries(program):
    """The names of the shared libraries the program asks for."""
    out = subprocess.run(["readelf", "-d", program], capture_output=True, text=True, check=True).stdout
    return [line.split("[", 1)[1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line]


def main(programs):
    failures = 0
    for program in programs:
        program = os.path.abspath(program)
        with tempfile.TemporaryDirectory() as folder:
            # A file the loader would take for the library and fail on, were it looked for here.
            names = libraries(program)
            for name in names:
                with open(os.path.join(folder, name), "wb") as planted:
                    planted.write(b"not a library")
            # The loader only lists where it finds each library, as ldd has it do.
            env = dict(os.environ, LD_TRACE_LOADED_OBJECTS="1")
            env.pop("LD_LIBRARY_PATH", None)
            run = subprocess.run([program], cwd=folder, env=env, capture_output=True, text=True, timeout=60)
            planted = [line.strip() for line in (run.stdout + run.stderr).splitlines()
                       if folder in line or "file too short" in line]
            print(f"{os.path.basename(program)}: {len(names)} libraries, "
                  f"{'a planted one taken: ' + '; '.join(planted) if planted else 'none taken from the folder'}")
            if run.returncode != 0 or planted:
                print(run.stdout + run.stderr)
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
