"""Plots draw exactly the results: one panel per calculation, titled with its
name, real results over pixels or wavelengths, depth profiles in dB over the
first half of their depth bins, complex results as magnitude and phase, each
labelled with its unit; files in the format their extension names."""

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


def drawn_x(axes) -> np.ndarray:
    (line,) = axes.get_lines()
    return np.asarray(line.get_xdata())


def half(values: np.ndarray) -> np.ndarray:
    return values[: (len(values) + 1) // 2]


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


@pytest.mark.parametrize("linear", [False, True])
def test_each_panel_draws_its_calculation(measured, linear):
    series, (spectrum, depth, profile) = measured
    figure = trevok.plot.results_figure(series, linear=linear)
    assert len(figure.subfigs) == 3
    (spectrum_axes,), (magnitude_axes, phase_axes), (profile_axes,) = (panel.axes for panel in figure.subfigs)

    assert (spectrum_axes.get_title(), spectrum_axes.get_xlabel(), spectrum_axes.get_ylabel()) == (
        "Spectrum", "pixel", "counts")
    np.testing.assert_array_equal(drawn(spectrum_axes), spectrum.real)
    np.testing.assert_array_equal(drawn_x(spectrum_axes), np.arange(len(spectrum)))

    # Depth profiles: the first half of the bins (the second mirrors it), in dB unless linear.
    magnitude = np.abs if linear else trevok.plot.decibels
    magnitude_label = "magnitude (counts)" if linear else "magnitude (dB)"
    assert (magnitude_axes.get_title(), magnitude_axes.get_ylabel()) == ("Depth", magnitude_label)
    assert (phase_axes.get_ylabel(), phase_axes.get_xlabel()) == ("phase (rad)", "depth bin")
    np.testing.assert_array_equal(drawn(magnitude_axes), magnitude(half(depth)))
    np.testing.assert_array_equal(drawn(phase_axes), np.angle(half(depth)))
    np.testing.assert_array_equal(drawn_x(phase_axes), np.arange(len(half(depth))))

    assert (profile_axes.get_title(), profile_axes.get_xlabel()) == ("Depth profile", "depth bin")
    assert profile_axes.get_ylabel() == ("counts" if linear else "magnitude (dB)")
    np.testing.assert_array_equal(drawn(profile_axes), half(profile.real) if linear else magnitude(half(profile)))


@pytest.mark.parametrize(
    "values, expected",
    [
        (np.array([1.0, -10.0, 0.1, 100.0]), [0.0, 20.0, -20.0, 40.0]),
        (np.array([3 + 4j, 0.5j]), [20 * np.log10(5), 20 * np.log10(0.5)]),
        # A zero sits at the floor, 200 dB below the peak, rather than at -inf.
        (np.array([10.0, 0.0]), [20.0, -180.0]),
        (np.zeros(2), [20 * np.log10(np.finfo(np.float64).tiny)] * 2),
    ],
)
def test_decibels_are_20_log10_of_the_magnitude_above_a_floor(values, expected):
    np.testing.assert_allclose(trevok.plot.decibels(values), expected, rtol=1e-12)


@pytest.mark.parametrize(
    "points, shown",
    [(8, 4), (7, 4), (1, 1)],
)
def test_a_depth_profile_is_drawn_in_db_over_its_first_half(points, shown):
    values = np.arange(1, points + 1) * (1 + 1j)
    series = trevok.plot.named_series(
        [values, values.real], ["complex", "real"], [trevok.script.Calculation(n, True, "counts") for n in "ab"]
    )
    figure = trevok.plot.results_figure(series)
    (magnitude_axes, _), (real_axes,) = (panel.axes for panel in figure.subfigs)
    np.testing.assert_allclose(drawn(magnitude_axes), 20 * np.log10(np.abs(values[:shown])), rtol=1e-12)
    np.testing.assert_allclose(drawn(real_axes), 20 * np.log10(values.real[:shown]), rtol=1e-12)
    np.testing.assert_array_equal(drawn_x(real_axes), np.arange(shown))


def test_spectra_lie_over_the_wavelength_range_and_depth_profiles_over_bins():
    calculations = [trevok.script.Calculation("s", False, "counts"), trevok.script.Calculation("d", True, "counts")]
    series = trevok.plot.named_series([np.ones(5), np.ones(4), np.ones(1)], ["s", "d", "x"], calculations, (800.0, 900.0))
    assert [(one.x_label, one.depth_profile) for one in series] == [
        ("wavelength", False), ("depth bin", True), ("pixel", False)]
    np.testing.assert_array_equal(series[0].x, [800.0, 825.0, 850.0, 875.0, 900.0])
    figure = trevok.plot.results_figure(series)
    np.testing.assert_array_equal(drawn_x(figure.subfigs[0].axes[0]), [800.0, 825.0, 850.0, 875.0, 900.0])
    assert trevok.plot.wavelength_axis(1, (800.0, 900.0)).tolist() == [800.0]


@pytest.mark.parametrize(
    "body, units",
    [
        (
            '<camera serial="A" number="1"/>'
            '<calculation name="s"><measurement camera="1"/></calculation>'
            '<calculation name="m"><magnitude><measurement camera="1" ifft="1"/></magnitude></calculation>'
            '<calculation name="p"><phase><measurement camera="1" ifft="1"/></phase></calculation>'
            '<calculation name="r"><reference calculation="s"/></calculation>'
            '<calculation><multiply><scalar value="2"/><reference calculation="m"/></multiply></calculation>'
            '<calculation><subtract><measurement camera="1"/><measurement camera="1"/></subtract></calculation>',
            ["counts", "counts", "rad", "counts", "counts", "counts"],
        ),
        # A photodiode reading and a ratio of scans have no known scale.
        (
            '<camera serial="A" number="1"/><pd serial="B" number="1"/>'
            '<calculation><measurement camera="1" pdnorm="1:1"/></calculation>'
            '<calculation><normalise pdnorm="1:1"><measurement camera="1"/></normalise></calculation>'
            '<calculation><divide><measurement camera="1"/><measurement camera="1"/></divide></calculation>'
            '<calculation><divide><scalar value="1"/><measurement camera="1"/></divide></calculation>'
            '<calculation><add><measurement camera="1"/><phase><measurement camera="1"/></phase></add></calculation>',
            [None] * 5,
        ),
    ],
)
def test_the_script_makes_units_known(tmp_path, body, units):
    script = tmp_path / "script.xml"
    script.write_text(benches.script_text(body))
    assert [calculation.unit for calculation in trevok.script.read_calculations(script)] == units


def test_a_result_of_unknown_unit_says_value():
    series = trevok.plot.named_series(
        [np.ones(3), np.ones(3), np.ones(3) * 1j + 1],
        ["known", "unknown", "no script"],
        [trevok.script.Calculation("known", False, "counts"), trevok.script.Calculation("unknown", False, None)],
    )
    figure = trevok.plot.results_figure(series)
    labels = [axes.get_ylabel() for panel in figure.subfigs for axes in panel.axes]
    assert labels == ["counts", "value", "magnitude", "phase (rad)"]


@pytest.mark.parametrize(
    "name, signature",
    [
        ("results.png", (b"\x89PNG\r\n\x1a\n",)),
        ("results.PDF", (b"%PDF",)),
        ("results.svg", (b"<?xml", b"<svg")),
    ],
)
def test_the_file_format_is_the_extension(measured, tmp_path, name, signature):
    trevok.plot.save(trevok.plot.results_figure(measured[0]), tmp_path / name)
    assert (tmp_path / name).read_bytes().startswith(signature)


@pytest.mark.parametrize("name", ["results.jpg", "results", "results.png.tmp", ".png"])
def test_an_unknown_extension_names_the_supported_ones(measured, tmp_path, name):
    with pytest.raises(ValueError, match=r"must end in \.png, \.pdf, \.svg"):
        trevok.plot.save(trevok.plot.results_figure(measured[0]), tmp_path / name)
    assert list(tmp_path.iterdir()) == []


def test_png_is_written_whole_or_not_at_all(measured, tmp_path):
    figure = trevok.plot.results_figure(measured[0])
    png = tmp_path / "results.png"
    trevok.plot.save(figure, png)
    assert png.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    assert [path.name for path in tmp_path.iterdir()] == ["results.png"]

    missing_directory = tmp_path / "missing" / "results.png"
    with pytest.raises(FileNotFoundError):
        trevok.plot.save(figure, missing_directory)

    # A failure while drawing leaves the earlier file as it was and no temporary one.
    before = png.read_bytes()
    figure.add_artist(FailingArtist())
    with pytest.raises(RuntimeError, match="drawing failed"):
        trevok.plot.save(figure, png)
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
    save = trevok.plot.save

    def keep(figure, path):
        figures.append(figure)
        save(figure, path)

    monkeypatch.setattr(trevok.plot, "save", keep)
    return figures


def panel_values(figure) -> list[np.ndarray]:
    """What each panel draws, as complex values again where it draws magnitude and phase."""
    values = []
    for panel in figure.subfigs:
        lines = [drawn(axes) for axes in panel.axes]
        values.append(lines[0] if len(lines) == 1 else lines[0] * np.exp(1j * lines[1]))
    return values


@pytest.mark.parametrize("linear", [[], ["linear"]])
def test_the_commands_plot_what_they_measure_and_read(tmp_path, saved_figures, capsys, linear):
    script = tmp_path / "script.xml"
    script.write_text(benches.script_text(SCRIPT))
    results_csv, measured_pdf, read_svg = tmp_path / "r.csv", tmp_path / "m.pdf", tmp_path / "c.svg"
    assert _cli.main(["measure", "--script", str(script), "--scans", "2", "--out", str(results_csv),
                      "--plot", str(measured_pdf), *("--plot-" + option for option in linear)]) == 0
    assert _cli.main(["plot", str(results_csv), "-o", str(read_svg), "--script", str(script),
                      *("--" + option for option in linear)]) == 0
    assert measured_pdf.read_bytes().startswith(b"%PDF") and read_svg.read_bytes().startswith(b"<?xml")
    measured, read = (panel_values(figure) for figure in saved_figures)

    names, columns = _results_csv.read_results_csv(str(results_csv))
    # The complex result is two columns of the file, and one complex result again in its plot.
    assert names == ["Spectrum", "Depth (re)", "Depth (im)", "Depth profile"]
    spectrum, depth, profile = columns[0], columns[1] + 1j * columns[2], columns[3]
    # Depth profiles: the first half, in dB unless linear (panel_values puts the dB magnitude beside the phase).
    magnitude = np.abs if linear else trevok.plot.decibels
    expected = [spectrum, magnitude(half(depth)) * np.exp(1j * np.angle(half(depth))), half(profile)]
    expected[2] = expected[2] if linear else magnitude(expected[2])
    for drawn_values in (measured, read):
        for values, wanted in zip(drawn_values, expected):
            np.testing.assert_allclose(values, wanted, rtol=1e-9, atol=1e-9 * np.abs(wanted).max())


def test_the_commands_refuse_an_unknown_plot_format_before_measuring(tmp_path, monkeypatch, capsys):
    monkeypatch.setattr(_cli, "Document", lambda: pytest.fail("measured before checking the plot file"))
    script = tmp_path / "script.xml"
    script.write_text(benches.script_text(SCRIPT))
    csv_file = tmp_path / "r.csv"
    csv_file.write_text('"a"\n1\n')
    for command in (["measure", "--script", str(script), "--plot", str(tmp_path / "r.jpg")],
                    ["plot", str(tmp_path / "missing.csv"), "-o", str(tmp_path / "r.jpg")]):
        assert _cli.main(command) == 2
        error = capsys.readouterr().err
        assert f"trevok {command[0]}: cannot plot to '{tmp_path / 'r.jpg'}': the file name must end in .png, .pdf, .svg" in error
    assert sorted(path.name for path in tmp_path.iterdir()) == ["r.csv", "script.xml"]
