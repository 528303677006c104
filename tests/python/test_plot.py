"""Plots draw exactly the results: one panel per calculation, titled with its
name, real results over pixels, inverse-FFT results over depth bins and
complex ones as magnitude and phase."""

from __future__ import annotations

import numpy as np
import pytest
from matplotlib.artist import Artist

import benches
import trevok
import trevok.plot
import trevok.script
from trevok import _cli, _results_csv

SCRIPT = (
    f'<camera serial="{benches.RAMP_CAMERA}" number="1"/>\n'
    f'<camera serial="{benches.FRINGE_CAMERA}" number="2" master="1"/>\n'
    '<calculation name="Spectrum"><measurement camera="1"/></calculation>\n'
    '<calculation name="Depth"><measurement camera="2" ifft="true"/></calculation>\n'
    '<calculation name="Depth profile"><magnitude><measurement camera="2" ifft="1"/></magnitude></calculation>\n'
)


class FailingArtist(Artist):
    def draw(self, renderer):
        raise RuntimeError("drawing failed")


def drawn(axes) -> np.ndarray:
    (line,) = axes.get_lines()
    return np.asarray(line.get_ydata())


@pytest.fixture(scope="module")
def measured(tmp_path_factory):
    script = tmp_path_factory.mktemp("plot") / "script.xml"
    script.write_text(benches.script_text(SCRIPT))
    with trevok.Document() as document:
        document.initialise_script(script)
        document.set_scan_count(2)
        document.run()
        series = trevok.plot.document_series(document, trevok.script.read_calculations(script))
        results = [document.complex_result(index) for index in range(3)]
    return series, results


def test_each_panel_draws_its_calculation(measured):
    series, (spectrum, depth, profile) = measured
    figure = trevok.plot.results_figure(series)
    assert len(figure.subfigs) == 3
    (spectrum_axes,), (magnitude_axes, phase_axes), (profile_axes,) = (panel.axes for panel in figure.subfigs)

    assert (spectrum_axes.get_title(), spectrum_axes.get_xlabel()) == ("Spectrum", "pixel")
    np.testing.assert_array_equal(drawn(spectrum_axes), spectrum.real)

    assert (magnitude_axes.get_title(), magnitude_axes.get_ylabel()) == ("Depth", "magnitude")
    assert (phase_axes.get_ylabel(), phase_axes.get_xlabel()) == ("phase (rad)", "depth bin")
    np.testing.assert_array_equal(drawn(magnitude_axes), np.abs(depth))
    np.testing.assert_array_equal(drawn(phase_axes), np.angle(depth))

    assert (profile_axes.get_title(), profile_axes.get_xlabel()) == ("Depth profile", "depth bin")
    np.testing.assert_array_equal(drawn(profile_axes), profile.real)


def test_png_is_written_whole_or_not_at_all(measured, tmp_path):
    figure = trevok.plot.results_figure(measured[0])
    png = tmp_path / "results.png"
    trevok.plot.save_png(figure, png)
    assert png.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    assert [path.name for path in tmp_path.iterdir()] == ["results.png"]

    missing_directory = tmp_path / "missing" / "results.png"
    with pytest.raises(FileNotFoundError):
        trevok.plot.save_png(figure, missing_directory)

    # A failure while drawing leaves the earlier file as it was and no temporary one.
    before = png.read_bytes()
    figure.add_artist(FailingArtist())
    with pytest.raises(RuntimeError, match="drawing failed"):
        trevok.plot.save_png(figure, png)
    assert png.read_bytes() == before
    assert [path.name for path in tmp_path.iterdir()] == ["results.png"]


@pytest.mark.parametrize(
    "body, expected",
    [
        (SCRIPT, [("Spectrum", False), ("Depth", True), ("Depth profile", True)]),
        # An ifft preprocessor makes every measurement of its camera one over depth bins.
        (
            '<camera serial="A" number="3"/><preprocessor camera="3" type="ifft"/>'
            '<calculation name="p"><phase><measurement camera="3"/></phase></calculation>'
            '<calculation><measurement camera="4"/></calculation>',
            [("p", True), ("", False)],
        ),
    ],
)
def test_script_names_the_calculations_and_their_axes(tmp_path, body, expected):
    script = tmp_path / "script.xml"
    script.write_text(benches.script_text(body))
    calculations = trevok.script.read_calculations(script)
    assert [(c.name, c.inverse_fft) for c in calculations] == expected


@pytest.mark.parametrize("text", [None, "<config><calculation name='x'>"])
def test_an_unreadable_script_names_nothing(tmp_path, text):
    script = tmp_path / "script.xml"
    if text is not None:
        script.write_text(text)
    assert trevok.script.read_calculations(script) == []


@pytest.fixture
def saved_figures(monkeypatch):
    """The figures the commands save, kept for inspection."""
    figures = []
    save_png = trevok.plot.save_png

    def keep(figure, path):
        figures.append(figure)
        save_png(figure, path)

    monkeypatch.setattr(trevok.plot, "save_png", keep)
    return figures


def panel_values(figure) -> list[np.ndarray]:
    """What each panel draws, as complex values again where it draws magnitude and phase."""
    values = []
    for panel in figure.subfigs:
        lines = [drawn(axes) for axes in panel.axes]
        values.append(lines[0] if len(lines) == 1 else lines[0] * np.exp(1j * lines[1]))
    return values


def test_the_commands_plot_what_they_measure_and_read(tmp_path, saved_figures, capsys):
    script = tmp_path / "script.xml"
    script.write_text(benches.script_text(SCRIPT))
    results_csv, measured_png, read_png = tmp_path / "r.csv", tmp_path / "m.png", tmp_path / "c.png"
    assert _cli.main(["measure", "--script", str(script), "--scans", "2", "--out", str(results_csv),
                      "--plot", str(measured_png)]) == 0
    assert _cli.main(["plot", str(results_csv), "-o", str(read_png)]) == 0
    measured, read = (panel_values(figure) for figure in saved_figures)

    names, columns = _results_csv.read_results_csv(str(results_csv))
    # The complex result is two columns of the file, and two panels of its plot.
    assert names == ["Spectrum", "Depth (re)", "Depth (im)", "Depth profile"]
    for read_values, column in zip(read, columns):
        np.testing.assert_array_equal(read_values, column)
    parts = [measured[0], measured[1].real, measured[1].imag, measured[2]]
    for measured_values, column in zip(parts, columns):
        np.testing.assert_allclose(measured_values.real, column, rtol=0, atol=1e-9 * np.abs(column).max())
    assert np.iscomplexobj(measured[1]) and not np.iscomplexobj(read[1])
