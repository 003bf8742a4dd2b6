"""`quorvel search` and `quorvel show` over the archive a sync made."""

import json
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import homegen  # noqa: E402


@pytest.fixture
def synced(run_lines, home):
    homegen.build_full_home(home)
    assert run_lines("sync").returncode == 0
    return home


def test_search_finds_and_show_reads_back(run_lines, synced):
    found = run_lines("search", "--json", "build")
    assert found.returncode == 0, found.stderr
    hits = [json.loads(line) for line in found.stdout.splitlines()]
    assert [h["key"] for h in hits] == ["cline/1700000000001"]
    hit = hits[0]
    assert hit["snippet"] == "Fix the build" and hit["turn"] == 0

    rows = run_lines("search", "build")
    assert rows.returncode == 0
    assert hit["short_id"] in rows.stdout and "\x1b" not in rows.stdout

    by_short = run_lines("show", hit["short_id"])
    by_key = run_lines("show", hit["key"])
    assert by_short.returncode == 0, by_short.stderr
    assert by_short.stdout == by_key.stdout
    assert "Fix the build" in by_short.stdout and "Thanks" in by_short.stdout

    as_json = json.loads(run_lines("show", hit["key"], "--format", "json").stdout)
    assert [t["content"] for t in as_json["turns"]] == ["Fix the build", "Fixed", "Thanks"]


def test_search_filters_and_statuses(run_lines, synced):
    assert run_lines("search", "nothing-says-this").returncode == 1
    assert run_lines("search", "--", "-build").returncode == 2
    only_user = run_lines("search", "--json", "--role", "assistant", "fix")
    assert [json.loads(line)["key"] for line in only_user.stdout.splitlines()] == ["cline/1700000000001"]
    assert run_lines("search", "--source", "cursor", "fix").returncode == 1
    assert run_lines("show", "unknown-id").returncode == 1


def test_no_archive_is_told(run_lines, home):
    for args in (("search", "kube"), ("show", "abcd1234")):
        r = run_lines(*args)
        assert r.returncode == 1
        assert "quorvel sync makes one." in r.stderr


def test_show_pages_on_a_terminal(spawn, synced):
    child = spawn("show", "cline/1700000000001", env={"PAGER": "cat -n"})
    child.expect(r"\d+\s+Fix the build")
    child.expect_exact("Thanks")
    child.expect(pytest.importorskip("pexpect").EOF)
