"""python3 -m trevok measure prints and writes what the C++ trevok command
does, with its exit statuses, and plots; python3 -m trevok plot draws its CSV."""

from __future__ import annotations

import subprocess

import numpy as np
import pytest

import benches
from trevok import _cli, _results_csv

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# The ramp camera and the unit on one sync line: exact values, no inverse FFT
# (whose single-precision plan may differ between processes in the last bits).
SCRIPT = (
    f'<camera serial="{benches.RAMP_CAMERA}" number="1" master="1"/>\n'
    f'<pd serial="{benches.PD_UNIT}" number="1" ch1="1" ch2="1"/>\n'
    '<calculation name="Spectrum" keepscans="1"><measurement camera="1"/></calculation>\n'
    '<calculation name="Scaled"><multiply><measurement camera="1"/><scalar value="0.25"/></multiply></calculation>\n'
)


@pytest.fixture
def setup(tmp_path, write_script):
    """A script and a bench file of its own for each command's process."""
    script = write_script(SCRIPT)
    bench = benches.write_bench(tmp_path / "bench.json", benches.SESSION_BENCH)
    return script, bench


# What the library says once on standard error when the bench is in use.
BENCH_NOTICE = "Trevok: TREVOK_SIMULATION is set: the instruments are simulated from the bench file"


def without_bench_notice(stderr: str, bench) -> list[str]:
    """Standard error's lines after the bench notice, which must come first and once."""
    lines = stderr.splitlines()
    assert lines and lines[0] == f'{BENCH_NOTICE} "{bench}"; no data comes from real devices.', stderr
    assert not any(line.startswith(BENCH_NOTICE) for line in lines[1:]), stderr
    return lines[1:]


def run_cpp(command, cwd, *arguments) -> subprocess.CompletedProcess:
    return subprocess.run(
        [command, *map(str, arguments)], cwd=cwd, capture_output=True, text=True, timeout=120
    )


def test_measure_prints_and_writes_what_the_cpp_command_does(setup, tmp_path, run_module, trevok_command):
    script, bench = setup
    options = ["--script", script, "--bench", bench, "--scans", "6", "--background", "2", "--integration-mode", "1",
               "--pd", "1:1", "--pd", "1:2"]
    cpp = run_cpp(trevok_command, tmp_path, "measure", *options, "--out", "cpp.csv", "--dump", "Spectrum:cpp.bin")
    python = run_module("measure", *options, "--out", "py.csv", "--dump", "Spectrum:py.bin", "--plot", "py.png")

    assert python.returncode == cpp.returncode == 0, (python.stderr, cpp.stderr)
    assert without_bench_notice(python.stderr, bench) == without_bench_notice(cpp.stderr, bench) == []
    # Everything but the run's own duration.
    *python_lines, python_run = python.stdout.splitlines()
    *cpp_lines, cpp_run = cpp.stdout.splitlines()
    assert python_lines == cpp_lines
    assert python_lines[0] == "background: 2 scans"
    assert python_lines[-2:] == ["PD 1 channel 1: 6 values, 1 zero, reference 3000",
                                 "PD 1 channel 2: 6 values, 0 zero, reference 1400"]
    assert python_run.startswith("run: 6 scans in ") and cpp_run.startswith("run: 6 scans in ")

    assert (tmp_path / "py.csv").read_bytes() == (tmp_path / "cpp.csv").read_bytes()
    assert (tmp_path / "py.bin").read_bytes() == (tmp_path / "cpp.bin").read_bytes()
    assert (tmp_path / "py.png").read_bytes().startswith(PNG_SIGNATURE)
    assert not list(tmp_path.glob("*.tmp"))


def test_plot_draws_the_csv_of_the_cpp_command(setup, tmp_path, run_module, trevok_command):
    script, bench = setup
    run_cpp(trevok_command, tmp_path, "measure", "--script", script, "--bench", bench, "--out", "results.csv")
    plotted = run_module("plot", "results.csv", "-o", "results.png", "--script", script)
    assert (plotted.returncode, plotted.stdout, plotted.stderr) == (0, "", "")
    assert (tmp_path / "results.png").read_bytes().startswith(PNG_SIGNATURE)


def test_measure_names_results_as_the_library_does(tmp_path, monkeypatch, capsys, trevok_command):
    script = tmp_path / "names.xml"
    script.write_text(
        benches.script_text(
            f'<camera serial="{benches.RAMP_CAMERA}" number="1" master="1"/>\n'
            '<calculation name="Gr\u00f6\u00dfe"><measurement camera="1"/></calculation>\n'
            '<calculation><multiply><measurement camera="1"/><scalar value="2"/></multiply></calculation>\n'
            '<calculation name="&quot;a&quot;, b"><measurement camera="1"/></calculation>\n'
        ),
        encoding="utf-8",
    )
    # Without a plot the command reads nothing of the script but through the library.
    monkeypatch.setattr(_cli, "read_calculations", lambda path: pytest.fail("measure read the script itself"))
    options = ["--script", str(script), "--scans", "2", "--dump", f"Gr\u00f6\u00dfe:{tmp_path / 'scans.bin'}"]
    assert _cli.main(["measure", *options, "--out", str(tmp_path / "py.csv")]) == 0
    names = ["Gr\u00f6\u00dfe", "", '"a", b']
    python_lines = capsys.readouterr().out.splitlines()[:3]
    assert [line.partition(f": {benches.RAMP_PIXELS} points, ")[0] for line in python_lines] == names
    assert _results_csv.read_results_csv(str(tmp_path / "py.csv"))[0] == names
    assert (tmp_path / "scans.bin").stat().st_size > 0

    bench = benches.write_bench(tmp_path / "bench.json", benches.SESSION_BENCH)
    cpp = subprocess.run([trevok_command, "measure", *options, "--bench", bench, "--out", tmp_path / "cpp.csv"],
                         capture_output=True, timeout=120)
    assert cpp.returncode == 0, cpp.stderr
    # The names only: the bench of this process has streamed scans before.
    cpp_lines = cpp.stdout.decode("utf-8").splitlines()[:3]
    assert [line.partition(f": {benches.RAMP_PIXELS} points, ")[0] for line in cpp_lines] == names
    assert _results_csv.read_results_csv(str(tmp_path / "cpp.csv"))[0] == names


# arguments after "measure --script SCRIPT --bench BENCH"; exit status; the first line of stderr (None: the
# argument parser's own words, which differ between the commands)
MEASURE_FAILURES = [
    (["--scans", "x"], 2, None),
    (["--scans", "1.5"], 2, None),
    (["--pd", "1"], 2, None),
    (["--dump", "Spectrum"], 2, None),
    (["--dump", "Nothing:scans.bin"], 2, "trevok measure: no calculation 'Nothing' in the script"),
    (["--trigger-mode", "7"], 1, "error TriggerModeInvalid (8): --trigger-mode 7: Invalid trigger mode value."),
    (["--scans", "-1"], 1,
     "error ScanCountOutOfRange (7): --scans -1: Scan count must be in the range [1 .. 60000]."),
    (["--pd", "2:1"], 1, "error PDNotAvailable (17): PD unit 2 channel 1: PD not found."),
    (["--pd", "1:3"], 1, "error PDChannelInvalid (18): PD unit 1 channel 3: Invalid PD channel."),
    (["--out", "missing/results.csv"], 2, "trevok measure: cannot write 'missing/results.csv': No such file or directory"),
    (["--out", "missing/results.h5"], 2, "trevok measure: cannot write 'missing/results.h5': No such file or directory"),
    (["--dump", "0:missing/scans.bin"], 2,
     "trevok measure: cannot write 'missing/scans.bin': No such file or directory"),
    (["--plot", "missing/results.png"], 2, "trevok measure: cannot write 'missing/results.png': No such file or directory"),
]


@pytest.mark.parametrize("arguments, status, message", MEASURE_FAILURES)
def test_measure_failures_exit_with_their_status_and_leave_no_files(setup, tmp_path, run_module, trevok_command,
                                                                     arguments, status, message):
    script, bench = setup
    before = set(tmp_path.iterdir())
    # Nothing is written: the failures come before the run.
    outputs = [] if {"--out", "--plot"} & set(arguments) else ["--out", "results.csv"]
    plot = [] if "--plot" in arguments else ["--plot", "results.png"]
    python = run_module("measure", "--script", script, "--bench", bench, *arguments, *outputs, *plot)
    runs = [python]
    if "--plot" not in arguments:  # the C++ command draws no plot
        runs.append(run_cpp(trevok_command, tmp_path, "measure", "--script", script, "--bench", bench, *arguments,
                            *outputs))
    for finished in runs:
        assert finished.returncode == status, finished.stderr
        # A malformed option is refused before the library is called, and so before its bench notice.
        errors = finished.stderr.splitlines()
        if status == 1 or errors[0].startswith(BENCH_NOTICE):
            errors = without_bench_notice(finished.stderr, bench)
        if message is not None:
            assert errors[0] == message
        # An output file that cannot be written is found before any instrument is looked for.
        if "cannot write" in (message or ""):
            assert BENCH_NOTICE not in finished.stderr
        # Nothing was measured.
        assert finished.stdout == ""
        assert set(tmp_path.iterdir()) == before


@pytest.mark.parametrize("scans, printed", [("0", 1), ("3", 3)])
def test_scans_zero_keeps_the_default_in_both_commands(setup, tmp_path, run_module, trevok_command, scans, printed):
    script, bench = setup
    arguments = ["measure", "--script", script, "--bench", bench, f"--scans={scans}", "--quiet"]
    for finished in (run_module(*arguments), run_cpp(trevok_command, tmp_path, *arguments)):
        assert finished.returncode == 0, finished.stderr
        assert finished.stdout.splitlines()[-1].startswith(f"run: {printed} scans in ")


def test_a_missing_script_fails_as_in_the_cpp_command(tmp_path, run_module, trevok_command):
    arguments = ["measure", "--script", "missing.xml"]
    cpp = run_cpp(trevok_command, tmp_path, *arguments)
    python = run_module(*arguments)
    assert (python.returncode, python.stderr) == (cpp.returncode, cpp.stderr)
    assert python.stderr == "error ScriptLoadFailed (2): missing.xml: Unable to find script file.\n"


@pytest.mark.parametrize(
    "arguments, status",
    [
        ([], 2),
        (["--help"], 0),
        (["--version"], 0),
        (["measure", "--help"], 0),
        (["plot", "--help"], 0),
        (["frobnicate"], 2),
        (["measure"], 2),  # --script is required
        (["plot", "results.csv"], 2),  # -o is required
    ],
)
def test_command_line_statuses(run_module, arguments, status):
    assert run_module(*arguments).returncode == status


@pytest.mark.parametrize(
    "csv_text, message",
    [
        (None, "cannot read 'results.csv'"),
        ("", "'results.csv' has no header of calculation names"),
        ('"a","b"\n1,2\nx,3\n', "'results.csv' line 3: 'x' is not a number"),
        ('"a"\n1,2\n', "'results.csv' line 2: 2 cells for 1 columns"),
        ('"a","b"\n1,\n2,3\n', "'results.csv' line 3: a value after an empty cell in column 'b'"),
    ],
)
def test_plot_refuses_a_broken_csv(tmp_path, run_module, csv_text, message):
    if csv_text is not None:
        (tmp_path / "results.csv").write_text(csv_text)
    finished = run_module("plot", "results.csv", "-o", "results.png")
    assert finished.returncode == 2
    assert finished.stderr.startswith(f"trevok plot: {message}")
    assert not (tmp_path / "results.png").exists()


def test_a_csv_that_cannot_be_renamed_into_place_leaves_no_temporary_file(tmp_path):
    # The temporary file is written; the rename onto a folder fails.
    (tmp_path / "out.csv").mkdir()
    with pytest.raises(IsADirectoryError):
        _results_csv.write_results_csv(str(tmp_path / "out.csv"), ["a"], [np.arange(3.0)])
    assert sorted(path.name for path in tmp_path.iterdir()) == ["out.csv"]
    assert (tmp_path / "out.csv").is_dir()


@pytest.mark.parametrize("columns", [12, 30, 50, 80, 160])
@pytest.mark.parametrize("done, asked, seconds", [(0, 60000, 0.0), (12345, 60000, 7.5), (60000, 60000, 61.0)])
def test_the_progress_line_fits_the_terminal(columns, done, asked, seconds):
    line = _cli.progress_line("background", done, asked, seconds, columns)
    assert len(line) < columns
    if columns >= 30:  # room for the counts at least
        assert f"{done}/{asked}" in line
    if columns >= 160:  # all of it, with the widest bar
        assert line.startswith("background [" + "." * 30 if done == 0 else "background [#")
        assert "scans/s" in line and line.endswith(" left")
