"""The shell completions and the manual page the build makes, in
QUORVEL_DOCS_DIR: driven in the shells themselves and checked against what
the program says of itself (`quorvel __complete`, `quorvel help`), so that
neither can fall behind the command line."""

import os
import re
import shutil
import subprocess

import pytest


@pytest.fixture(scope="module")
def docs():
    path = os.environ.get("QUORVEL_DOCS_DIR")
    if not path:
        pytest.skip("built with QUORVEL_DOCS off: no manual page or completions")
    return os.path.abspath(path)


@pytest.fixture(scope="module")
def ask(quorvel_bin):
    def run(*args):
        r = subprocess.run([quorvel_bin, *args], capture_output=True, text=True, check=True)
        return r.stdout
    return run


@pytest.fixture(scope="module")
def lists(ask):
    def words(*args):
        return ask("__complete", *args).split()
    out = {k: words(k) for k in ("commands", "formats", "agents", "shapes", "services", "redact")}
    out["sources"] = [s for s in ask("__complete", "sources").splitlines() if s == s.lower() and " " not in s]
    out["flags"] = {c: words("flags", c) for c in out["commands"]}
    out["flags"][""] = words("flags")
    return out


def help_flags(text):
    """The flags a help text shows in its option lines ("  -y,--yes  ...")."""
    flags = set()
    for line in text.splitlines():
        m = re.match(r"  (-[\w-]+(?:,-[\w-]+)*)", line)
        if m:
            flags.update(m.group(1).split(","))
    return flags


def bash_complete(script, line, cwd=None):
    """What bash's completion offers for the command line typed so far."""
    # As bash splits them: "--format=md" is "--format" "=" "md".
    words = []
    for w in line.split(" "):
        flag, eq, value = w.partition("=")
        words += [flag, eq, value] if eq and flag.startswith("--") else [w]
    prog = f"""
source {script!s}
COMP_WORDS=({' '.join(_bash_quote(w) for w in words)})
COMP_CWORD={len(words) - 1}
COMP_LINE={_bash_quote(line)}
COMP_POINT={len(line)}
_quorvel quorvel "${{COMP_WORDS[COMP_CWORD]}}" "${{COMP_WORDS[COMP_CWORD-1]}}"
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    r = subprocess.run(["bash", "--norc", "--noprofile", "-c", prog], capture_output=True, text=True, cwd=cwd)
    assert r.returncode == 0, r.stderr
    assert r.stderr == "", r.stderr
    return [w for w in r.stdout.split("\n") if w]


def _bash_quote(w):
    return "'" + w.replace("'", "'\\''") + "'"


def test_bash_registers_the_completion(docs):
    script = os.path.join(docs, "completions", "quorvel")
    r = subprocess.run(["bash", "--norc", "--noprofile", "-c", f"source {script}; complete -p quorvel"],
                       capture_output=True, text=True, check=True)
    assert r.stdout.strip() == "complete -F _quorvel quorvel"


def test_bash_offers_what_the_program_lists(docs, lists):
    script = os.path.join(docs, "completions", "quorvel")
    cases = [
        ("quorvel ", lists["commands"]),
        ("quorvel -", lists["flags"][""]),
        ("quorvel help ", lists["commands"]),
        ("quorvel help export ", []),
        ("quorvel prompt ", lists["services"]),
        ("quorvel export --format ", lists["formats"]),
        ("quorvel export --format=", lists["formats"]),
        ("quorvel import --format md,j", ["md,jsonl", "md,json"]),
        ("quorvel list --source ", lists["sources"]),
        ("quorvel export --agent cl", [a for a in lists["agents"] if a.startswith("cl")]),
        ("quorvel import --shape ", lists["shapes"]),
        ("quorvel export --since ", []),
        ("quorvel export --name ", []),
        ("quorvel nosuch -", []),
    ]
    cases += [(f"quorvel {c} -", lists["flags"][c]) for c in lists["commands"]]
    for line, expected in cases:
        assert bash_complete(script, line) == expected, line


def test_bash_completes_folders_and_files_with_blanks_whole(docs, tmp_path):
    script = os.path.join(docs, "completions", "quorvel")
    (tmp_path / "a folder").mkdir()
    (tmp_path / "a file.json").write_text("{}")
    assert bash_complete(script, "quorvel export --out a", cwd=tmp_path) == ["a folder"]
    assert sorted(bash_complete(script, "quorvel import a", cwd=tmp_path)) == ["a file.json", "a folder"]


def test_every_flag_the_help_shows_is_completed(ask, lists):
    for cmd in lists["commands"]:
        assert help_flags(ask("help", cmd)) == set(lists["flags"][cmd]), cmd
    assert help_flags(ask("--help")) == set(lists["flags"][""])


ZSH_STUBS = r"""
compadd() { if [[ $1 == -a ]]; then print -l -- ${(P)2}; else print -l -- "$@"; fi }
_values() { [[ $1 == -s ]] && { print -- "sep=$2"; shift 2 }; shift; print -l -- "$@" }
_files() { print -- "files $*" }
_message() { print -- "message" }
compset() { PREFIX=${PREFIX#*=} }
"""


@pytest.mark.skipif(not shutil.which("zsh"), reason="zsh is not installed")
def test_zsh_offers_what_the_program_lists(docs, lists):
    script = os.path.join(docs, "completions", "_quorvel")
    def complete(*words):
        quoted = " ".join(_bash_quote(w) for w in words)
        prog = f"{ZSH_STUBS}\nwords=({quoted}); CURRENT={len(words)}; PREFIX={_bash_quote(words[-1])}\nsource {script}"
        r = subprocess.run(["zsh", "-f", "-c", prog], capture_output=True, text=True)
        assert r.stderr == "", r.stderr
        return r.stdout.split()
    assert complete("quorvel", "") == lists["commands"]
    assert complete("quorvel", "-") == lists["flags"][""]
    for cmd in lists["commands"]:
        assert complete("quorvel", cmd, "-") == lists["flags"][cmd], cmd
    assert complete("quorvel", "export", "--format", "") == ["sep=,"] + lists["formats"]
    assert complete("quorvel", "export", "--format=m") == ["sep=,"] + lists["formats"]
    assert complete("quorvel", "list", "--agent", "") == ["sep=,"] + lists["agents"]
    assert complete("quorvel", "import", "--shape", "") == lists["shapes"]
    assert complete("quorvel", "prompt", "") == lists["services"]
    assert complete("quorvel", "export", "--out", "") == ["files", "-/"]
    assert complete("quorvel", "export", "--since", "") == ["message"]


@pytest.mark.skipif(not shutil.which("fish"), reason="fish is not installed")
def test_fish_offers_what_the_program_lists(docs, lists, tmp_path):
    script = os.path.join(docs, "completions", "quorvel.fish")
    def complete(line):
        r = subprocess.run(["fish", "--no-config", "-c", f"source {script}; complete -C {_bash_quote(line)}"],
                           capture_output=True, text=True, cwd=tmp_path, env={**os.environ, "HOME": str(tmp_path)})
        assert r.returncode == 0 and r.stderr == "", r.stderr
        # fish sorts what it offers.
        return sorted(w.split("\t")[0] for w in r.stdout.splitlines())
    assert complete("quorvel ") == sorted(lists["commands"])
    assert complete("quorvel export --format ") == sorted(lists["formats"])
    assert complete("quorvel list --source ") == sorted(lists["sources"])
    assert complete("quorvel prompt ") == sorted(lists["services"])
    assert complete("quorvel export --") == sorted(f for f in lists["flags"]["export"] if f.startswith("--"))
    assert complete("quorvel export --since ") == []
    assert complete("quorvel export --redact ") == sorted(lists["redact"])


@pytest.mark.skipif(not shutil.which("man"), reason="man is not installed")
def test_manual_page_names_every_command_flag_and_value(docs, lists):
    r = subprocess.run(["man", "-l", os.path.join(docs, "quorvel.1.gz")], capture_output=True, text=True,
                       env={**os.environ, "MANWIDTH": "2000", "MAN_KEEP_FORMATTING": "", "LANG": "C.UTF-8"})
    assert r.returncode == 0, r.stderr
    page = re.sub(r".\x08", "", r.stdout).replace("\u2010", "-").replace("\u2212", "-")
    for section in ("SYNOPSIS", "COMMANDS", "OPTIONS", "LINE MODE", "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES"):
        assert f"\n{section}\n" in page, section
    words = set(re.findall(r"[\w-]+(?:\.[\w-]+)*", page))
    for name in ["NO_COLOR", "QUORVEL_SCRATCH_DIR", "130"] + lists["commands"] + lists["formats"] + \
            lists["sources"] + lists["agents"] + lists["shapes"] + lists["services"] + lists["redact"] + \
            [f for flags in lists["flags"].values() for f in flags]:
        assert name in words, name
