"""The README's examples of the module run as shown, each on its own in a folder holding
walk.qrv: each print gives what its comment says."""

import re
import shutil

import pytest

from conftest import ROOT, SAMPLE


def readme_examples():
    text = (ROOT / "README.md").read_text()
    start = text.index("## Python: the qrv module")
    section = text[start:text.index("\n## ", start + 1)]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def test_the_readme_has_its_examples():
    examples = readme_examples()
    assert len(examples) >= 9
    assert all(re.search(r"^\s*print\(.*\)\s+# ", code, re.M) for code in examples)


@pytest.mark.parametrize("index", range(len(readme_examples())))
def test_readme_example_runs_alone_and_prints_what_it_says(tmp_path, monkeypatch, capsys,
                                                           index):
    code = readme_examples()[index]
    expected = re.findall(r"^\s*print\(.*\)\s+# (.*)$", code, re.M)
    shutil.copy(SAMPLE, tmp_path / "walk.qrv")
    monkeypatch.chdir(tmp_path)
    exec(compile(code, f"README.md example {index}", "exec"), {"__name__": "__main__"})
    assert capsys.readouterr().out.splitlines() == expected
    if "walk_{index:04d}.png" in code:
        assert len(list(tmp_path.glob("walk_*.png"))) == 10
