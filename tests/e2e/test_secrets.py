"""Secrets in the hand-off files: the memory bundle of a home full of fake
keys holds none of them, JSON Lines keeps them unless every file is masked,
and neither the screen nor the run log repeats a secret."""

import re
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import homegen  # noqa: E402


def export(run_lines, home, out, *flags):
    homegen.build_secrets_home(home)
    r = run_lines("export", "--yes", "--no-screenshots", "--format", "jsonl,memory", "--name", "x", "--out", str(out),
                  *flags)
    assert r.returncode == 0, r.stdout + r.stderr
    return r


def texts(out):
    bundle = out / "x_memory"
    return {
        "jsonl": (out / "x.jsonl").read_text(encoding="utf-8"),
        "corpus": (bundle / "corpus.jsonl").read_text(encoding="utf-8"),
        "prompt": (bundle / "SYNTHESIS_PROMPT_with_corpus.md").read_text(encoding="utf-8"),
        "log": (out / "x.log").read_text(encoding="utf-8"),
    }


def flat(screen):
    """The screen's words, with the panel's borders and line breaks gone."""
    return re.sub(r"[│\s]+", " ", screen)


def json_form(secret):
    """The secret as JSON text holds it (the private key's line feeds escaped)."""
    return secret.replace("\n", "\\n")


@pytest.mark.parametrize("mode", ["share", "all", "default"])
def test_memory_bundle_holds_no_secret_and_jsonl_keeps_them_only_with_share(run_lines, home, tmp_path, mode):
    out = tmp_path / "out"
    r = export(run_lines, home, out, *([] if mode == "default" else ["--redact", mode]))
    files = texts(out)
    secrets = homegen.fake_secrets()
    for rule, secret in secrets.items():
        for name in ("corpus", "prompt"):
            assert json_form(secret) not in files[name], (name, rule)
        assert f"[REDACTED:{rule}]" in files["corpus"], rule
        assert (json_form(secret) in files["jsonl"]) == (mode != "all"), rule
        # Neither the screen nor the log repeats a value.
        assert secret not in r.stdout + r.stderr and secret[:20] not in files["log"], rule
    # The look-alikes stay as they were, the image data whole.
    for kept in ("3f786850e387550fdab836ed7e6dc881de23001b", "550e8400-e29b-41d4-a716-446655440000",
                 "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg=="):
        assert kept in files["corpus"] and kept in files["jsonl"]

    # Counts per rule in the log: each secret is in the transcript and the Cline task.
    assert "redact" in files["log"] and "github-token  : 2" in files["log"]
    screen = flat(r.stdout)
    if mode == "all":
        assert "masked in jsonl, memory" in screen and "still hold" not in screen
        assert "left in" not in files["log"]
    else:
        assert "masked in memory" in screen
        assert "jsonl still holds 30 likely secrets; --redact all masks them" in screen
        assert "left in       : jsonl (run with --redact all to mask them)" in files["log"]


def test_redact_none_scans_nothing_and_says_so_in_the_log(run_lines, home, tmp_path):
    out = tmp_path / "out"
    r = export(run_lines, home, out, "--redact", "none")
    files = texts(out)
    assert homegen.fake_secrets()["github-token"] in files["corpus"]
    assert "likely secret" not in r.stdout
    assert "redact        : none" in files["log"]


def test_unknown_redact_mode_is_refused(run_lines, home):
    r = run_lines("export", "--yes", "--redact", "some")
    assert r.returncode == 2
    assert '--redact: unknown value "some" (valid: share, all, none)' in r.stderr
