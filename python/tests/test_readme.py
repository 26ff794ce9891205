"""The README's examples of the module run as shown: each print gives what its comment says."""

import re
import shutil

from conftest import ROOT, SAMPLE


def readme_examples():
    text = (ROOT / "README.md").read_text()
    start = text.index("## Python: the qrv module")
    section = text[start:text.index("\n## ", start + 1)]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def test_readme_examples_print_what_they_say(tmp_path, monkeypatch, capsys):
    examples = readme_examples()
    assert len(examples) >= 6
    code = "\n".join(examples)
    expected = re.findall(r"^\s*print\(.*\)\s+# (.*)$", code, re.M)
    assert len(expected) >= 8
    shutil.copy(SAMPLE, tmp_path / "walk.qrv")
    monkeypatch.chdir(tmp_path)
    exec(compile(code, "README.md", "exec"), {})
    assert capsys.readouterr().out.splitlines() == expected
    assert len(list(tmp_path.glob("walk_*.png"))) == 10
