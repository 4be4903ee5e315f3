"""The records that cross between the package and its compiled core: the set-up's
numbers by name (SynthesisParameters, one attribute per row of the field
table), a run's summary and a reconstruction's facts, and the one rule that
spells a number's name as the command line's option, the set-up key and the
Python name."""

import dataclasses
import os
import pathlib
import subprocess

import numpy as np
import pytest

import tessarine
from tessarine import _tessarine as core

CLI = os.environ["TESSARINE_CLI"]
FIELDS = core.SynthesisParameters.fields

# A value for each number that no other number holds, nor its built-in value.
DISTINCT = {name: 7.25 + n for n, name in enumerate(FIELDS)}

SMALL = {"focus": "300", "length_wave": "0.00066", "xmin": "-0.5", "xmax": "0.6", "ymin": "-0.25", "ymax": "0.3",
         "delta": "0.0125", "size_pixels": "2", "beta": "3"}


def option(name):
    return "--" + name.replace("_", "-")


def numbers(record):
    return {name: getattr(record, name) for name in FIELDS}


def test_the_numbers_are_the_command_lines_options_in_setups_order():
    assert len(FIELDS) == 9 and len(set(FIELDS)) == 9
    # Setup's first nine fields, which Setup(2500.0, ...) fills by position.
    assert tuple(f.name for f in dataclasses.fields(tessarine.Setup))[:9] == FIELDS
    help_text = subprocess.run([CLI, "--help"], capture_output=True, text=True).stdout
    for name in FIELDS:
        assert option(name) + " " in help_text, name


def test_the_built_in_numbers_are_the_command_lines(tmp_path):
    # Given no number, --save-setup lists the built-in values by key, in the
    # shortest text that reads back as the same double.
    run = subprocess.run([CLI, "--save-setup", "s.toml"], cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    said = {}
    for line in (tmp_path / "s.toml").read_text().splitlines():
        if line.startswith("#   ") and ": " in line:
            key, _, value = line[4:].partition(": ")
            said[key] = float(value)
    assert said == {name.replace("_", "-"): value for name, value in numbers(core.SynthesisParameters()).items()}
    assert numbers(tessarine.Setup()) == numbers(core.SynthesisParameters())


@pytest.mark.parametrize("name", FIELDS)
def test_each_number_round_trips_by_name(tmp_path, name):
    built_in = numbers(core.SynthesisParameters())
    expected = dict(built_in, **{name: DISTINCT[name]})

    # The bound record: its constructor's keyword, its attribute, and its repr.
    made = core.SynthesisParameters(**{name: DISTINCT[name]})
    assert numbers(made) == expected
    assigned = core.SynthesisParameters()
    setattr(assigned, name, DISTINCT[name])
    assert numbers(assigned) == expected
    assert numbers(eval(repr(made), {"SynthesisParameters": core.SynthesisParameters})) == expected

    # Setup to the record and back, by the Python name.
    setup = tessarine.Setup(**{name: DISTINCT[name]})
    assert numbers(setup._parameters()) == expected
    # A text by the Python name, and a set-up file by the key.
    text = repr(DISTINCT[name])
    from_texts = tessarine.Setup.from_texts(**{name: text})
    assert numbers(from_texts) == expected and from_texts.texts == {name.replace("_", "-"): text}
    (tmp_path / "s.toml").write_text(f"{name.replace('_', '-')} = {text}\n")
    from_file = tessarine.Setup.from_file(tmp_path / "s.toml")
    assert numbers(from_file) == expected and from_file.texts == {name.replace("_", "-"): text}


def test_every_number_round_trips_at_once():
    made = core.SynthesisParameters(**DISTINCT)
    assert numbers(made) == DISTINCT
    assert numbers(tessarine.Setup(**DISTINCT)._parameters()) == DISTINCT
    texts = {name: repr(value) for name, value in DISTINCT.items()}
    assert numbers(tessarine.Setup.from_texts(**texts)) == DISTINCT


@pytest.mark.parametrize("call,error,message", [
    (lambda: core.SynthesisParameters(lengthWave=1.0), TypeError, 'no number called "lengthWave"'),
    (lambda: core.SynthesisParameters(**{"length-wave": 1.0}), TypeError, 'no number called "length-wave"'),
    (lambda: core.SynthesisParameters(focus="2500"), TypeError, "focus = '2500' is not a number"),
    (lambda: tessarine.Setup.from_texts(lengthwave="1"), ValueError, 'no number of the set-up is called "lengthwave"'),
    (lambda: tessarine.Setup.from_texts(length_wav="1"), ValueError,
     'no number of the set-up is called "length_wav"'),
])
def test_names_that_are_no_number_are_refused_by_name(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)


def test_texts_may_be_keyed_by_python_name_or_by_set_up_key():
    by_key = tessarine.Setup.from_texts(**{"length-wave": "0.0005", "size-pixels": "2"})
    by_name = tessarine.Setup.from_texts(length_wave="0.0005", size_pixels="2")
    assert by_key == by_name and by_key.texts == by_name.texts == {"length-wave": "0.0005", "size-pixels": "2"}


def small_mask():
    mask = np.zeros((12, 20), dtype=bool)
    mask[[3, 4, 2, 5, 2, 5, 3, 4, 9], [2, 2, 3, 3, 4, 4, 5, 5, 15]] = True
    return mask


def test_the_summary_is_the_dict_it_always_was():
    setup = tessarine.Setup.from_texts(**SMALL)
    h, summary = tessarine.hologram(small_mask(), setup, model="rectangle", summary=True)
    assert list(summary) == ["columns", "rows", "samples_written", "object_points", "ticks", "seconds", "engine",
                             "threads", "fallback_samples", "warnings", "model"]
    assert (summary["columns"], summary["rows"]) == (88, 44) == h.shape[::-1]
    assert summary["samples_written"] == 88 * 44 and summary["object_points"] == 9
    assert summary["model"] == "rectangle" and summary["engine"].startswith("fast")
    assert summary["warnings"] == [] and isinstance(summary["seconds"], float)
    assert all(type(summary[k]) is int for k in ("columns", "rows", "ticks", "threads", "fallback_samples"))
    # The compiled core's record, whose fields the dict is.
    _, run = core.hologram(small_mask(), setup._parameters(), "rectangle", "fast", 0, None)
    assert list(run.as_dict()) == list(summary)
    assert [run.columns, run.rows, run.model] == [88, 44, "rectangle"]
    assert repr(run).startswith("HologramSummary(columns=88, rows=44, samples_written=3872, object_points=9, ")


@pytest.mark.parametrize("subtract_mean", [True, False])
def test_a_reconstruction_is_made_of_its_facts(subtract_mean):
    setup = tessarine.Setup.from_texts(**SMALL)
    h = tessarine.hologram(small_mask(), setup)
    image = tessarine.reconstruct(h, setup, subtract_mean=subtract_mean, threads=1)
    _, facts = core.reconstruct(h, setup._parameters(), None, 0, subtract_mean, 1)
    assert [f.name for f in dataclasses.fields(tessarine.Reconstruction)] == ["intensity"] + list(facts.as_dict())
    assert image.plate == (88, 44) and image.size == 180 and image.threads == 1
    assert image.mean_subtracted is subtract_mean
    assert image.distance == setup.focus
    assert type(image.origin) is tuple and len(image.origin) == 2
    assert type(image.extent) is tuple and len(image.extent) == 4
    # The extent runs along the pixels' outer edges, with row 0, the smallest y, at the bottom (origin="lower").
    left, right, bottom, top = image.extent
    assert (image.origin[0], image.origin[1]) == pytest.approx((left + image.pitch / 2, bottom + image.pitch / 2))
    assert (right - left, top - bottom) == pytest.approx((image.size * image.pitch, image.size * image.pitch))
    for field in facts.as_dict():
        if field not in ("seconds", "warnings"):
            assert getattr(image, field) == getattr(facts, field), field


def png_texts(path):
    data = pathlib.Path(path).read_bytes()
    at, texts = 8, []
    while at + 8 <= len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        if data[at + 4:at + 8] == b"tEXt":
            keyword, _, text = data[at + 8:at + 8 + length].partition(b"\0")
            texts.append((keyword.decode("latin-1"), text.decode("latin-1")))
        at += 12 + length
    return texts


def test_a_png_keeps_the_texts_read_until_their_number_changes(tmp_path):
    # length-wave's text "0.00066" reads one unit in the last place below the
    # float 0.00066, which FormatNumber would write otherwise; focus, changed
    # after reading, is written as the number it now is.
    setup = tessarine.Setup.from_texts(**SMALL)
    setup.focus = 310.5
    mask = small_mask()
    h = tessarine.hologram(mask, setup)
    tessarine.write_hologram(tmp_path / "module.png", h, setup, size="grid", model="pixels")
    picture = tmp_path / "in.png"
    tessarine.write_hologram(picture, ~mask[::-1], tessarine.Setup(xmin=0, xmax=20, ymin=0, ymax=12, delta=1),
                             size="grid")
    args = []
    for name, text in dict(SMALL, focus="310.5").items():
        args += [option(name), text]
    run = subprocess.run([CLI, *args, "--input", str(picture), "--model", "pixels", "--size", "grid", "--output",
                          str(tmp_path / "cli.png"), "--quiet"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert ("length-wave", "0.00066") in png_texts(tmp_path / "cli.png")
    assert png_texts(tmp_path / "module.png") == png_texts(tmp_path / "cli.png")
    assert tessarine.read_picture(tmp_path / "module.png").tobytes() == tessarine.read_picture(
        tmp_path / "cli.png").tobytes()
