"""The Debian package, as a person installs it: made by CPack from the build
in QUORVEL_BUILD_DIR, installed with apt-get, used, and removed again.

Installing touches the system, so the test runs as root (or with
passwordless sudo) only, and leaves alone a machine that has quorvel
installed already."""

import glob
import os
import shutil
import subprocess

import pytest

INSTALLED = {
    "/usr/bin/quorvel",
    "/usr/share/man/man1/quorvel.1.gz",
    "/usr/share/bash-completion/completions/quorvel",
    "/usr/share/zsh/vendor-completions/_quorvel",
    "/usr/share/fish/vendor_completions.d/quorvel.fish",
    "/usr/share/doc/quorvel/copyright",
    "/usr/share/doc/quorvel/changelog.gz",
}


def as_root():
    """The prefix that runs a command as root, or None."""
    if os.geteuid() == 0:
        return []
    if shutil.which("sudo") and subprocess.run(["sudo", "-n", "true"], capture_output=True).returncode == 0:
        return ["sudo", "-n"]
    return None


def run(*argv, **kw):
    return subprocess.run(list(argv), capture_output=True, text=True, **kw)


def package_installed():
    r = run("dpkg-query", "-W", "-f=${Status}", "quorvel")
    return r.returncode == 0 and "installed" in r.stdout.split()


@pytest.fixture
def deb(tmp_path):
    build = os.environ.get("QUORVEL_BUILD_DIR")
    if not build:
        pytest.fail("QUORVEL_BUILD_DIR must name the build folder")
    # In its own folder, so that nothing in the build folder changes.
    r = run("cpack", "-G", "DEB", "-B", str(tmp_path), "--config", os.path.join(build, "CPackConfig.cmake"))
    assert r.returncode == 0, r.stdout + r.stderr
    (path,) = glob.glob(str(tmp_path / "*.deb"))
    return path


def test_package_contents_and_dependencies(deb):
    listing = run("dpkg-deb", "-c", deb).stdout
    paths = {line.split()[-1].lstrip(".") for line in listing.splitlines()}
    assert INSTALLED <= paths
    fields = {k: run("dpkg-deb", "-f", deb, k).stdout.strip() for k in ("Package", "Section", "Maintainer", "Depends")}
    assert fields["Package"] == "quorvel" and fields["Section"] == "utils" and fields["Maintainer"]
    # What the program links against, as dpkg-shlibdeps names it.
    for lib in ("libc6", "libsqlite3-0", "libfmt", "libsimdjson", "libutf8proc", "libssl3", "libstdc++6"):
        assert lib in fields["Depends"], lib


def test_lintian_finds_no_error(deb):
    if not shutil.which("lintian"):
        pytest.skip("lintian is not installed (scripts/install-deps.sh installs it)")
    r = run("lintian", "--fail-on", "error", deb)
    assert r.returncode == 0, r.stdout + r.stderr
    assert not [line for line in r.stdout.splitlines() if line.startswith("E:")], r.stdout


def test_installs_runs_and_removes(deb, quorvel_version):
    root = as_root()
    if root is None:
        pytest.skip("installing a package needs root or passwordless sudo")
    if not shutil.which("apt-get"):
        pytest.skip("no apt-get on this system")
    if package_installed() or os.path.exists("/usr/bin/quorvel"):
        pytest.skip("quorvel is installed on this machine already; the test would replace it")

    apt = [*root, "env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300"]
    r = run(*apt, "install", "--no-install-recommends", os.path.abspath(deb))
    try:
        assert r.returncode == 0, r.stdout + r.stderr
        for path in INSTALLED:
            assert os.path.isfile(path), path

        v = run("/usr/bin/quorvel", "version", env={**os.environ, "NO_COLOR": "1"})
        assert v.returncode == 0 and v.stdout.strip() == quorvel_version
        h = run("/usr/bin/quorvel", "--help")
        assert h.returncode == 0 and "Usage: quorvel" in h.stdout

        if shutil.which("man"):
            assert run("man", "-w", "quorvel").stdout.strip() == "/usr/share/man/man1/quorvel.1.gz"

        c = run("bash", "--norc", "--noprofile", "-c",
                "source /usr/share/bash-completion/completions/quorvel && complete -p quorvel")
        assert c.stdout.strip() == "complete -F _quorvel quorvel", c.stderr
        # bash-completion finds it by the command's name, as in an
        # interactive shell.
        if os.path.exists("/usr/share/bash-completion/bash_completion"):
            c = run("bash", "--norc", "--noprofile", "-c",
                    "source /usr/share/bash-completion/bash_completion && __load_completion quorvel "
                    "&& complete -p quorvel")
            assert c.stdout.strip() == "complete -F _quorvel quorvel", c.stderr
    finally:
        removed = run(*apt, "purge", "quorvel")
    assert removed.returncode == 0, removed.stdout + removed.stderr
    assert not package_installed()
    for path in INSTALLED:
        assert not os.path.exists(path), path


@pytest.fixture
def quorvel_version():
    build = os.environ["QUORVEL_BUILD_DIR"]
    r = run(os.path.join(build, "quorvel"), "version", env={**os.environ, "NO_COLOR": "1"})
    assert r.returncode == 0
    return r.stdout.strip()
