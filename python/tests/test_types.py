"""The type stubs: mypy (python3-mypy) checks a program written against them, and finds the
faults of one that misuses the module."""

import os
import shutil
import subprocess
import sys

import pytest

import qrv

GOOD = '''
import io
import qrv
from PIL import Image

sprite: qrv.SpriteFile = qrv.open("walk.qrv", max_pixels=1000)
frames: list[qrv.Frame] = list(sprite) + sprite[1:3]
width: int = sprite[0].width
x, y = frames[0].origin
frames[0].origin = (x + 1, y)
palette: bytes | None = frames[0].palette
qrv.save("out.qrv", frames, description=b"walk", version=2, extra_records=[bytes(32)])
qrv.save(io.BytesIO(), sprite, header=sprite.header)
data: bytes = qrv.to_bytes([qrv.Frame(2, 2, bytes(4), origin=(-1, -2))])
indices: tuple[bytes, list[bytes]] = qrv.quantise([(bytes(16), 2, 2)], dither=True)
with qrv.open(io.BytesIO(data)) as again:
    problems: list[str] = again.problems
'''

BAD = '''
import qrv

sprite = qrv.open("walk.qrv")
name: str = sprite.description
sprite[0].width + "wide"
qrv.save("out.qrv", sprite, descripton=b"x")
qrv.Frame("1", 2)
'''


def mypy(tmp_path, code):
    program = tmp_path / "program.py"
    program.write_text(code)
    package = os.path.dirname(os.path.dirname(qrv.__file__))
    env = dict(os.environ, MYPYPATH=package)
    env.pop("LD_PRELOAD", None)  # mypy's compiled parts are no sanitized program
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "--ignore-missing-imports", "--cache-dir", str(tmp_path / "cache"),
                           str(program)], capture_output=True, text=True, cwd=tmp_path, env=env)


@pytest.fixture(scope="module")
def have_mypy():
    if shutil.which("mypy") is None and subprocess.run(
            [sys.executable, "-c", "import mypy"], capture_output=True).returncode != 0:
        pytest.skip("mypy is not installed (python3-mypy)")


def test_a_program_written_against_the_stubs_checks(tmp_path, have_mypy):
    result = mypy(tmp_path, GOOD)
    assert result.returncode == 0, result.stdout + result.stderr


def test_misuses_are_found(tmp_path, have_mypy):
    result = mypy(tmp_path, BAD)
    assert result.returncode == 1
    lines = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert [int(line.split(":")[1]) for line in lines] == [5, 6, 7, 8], result.stdout
