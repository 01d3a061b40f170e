"""The application icon stays inside its rounded tile at every size: rendered from its one source
(data/com.tollwick.KavoDash.svg) with rsvg-convert, as the build renders the PNG sizes, the tile's
lower corners are as transparent as its upper ones. A band or shadow drawn square over the lower
part of the tile shows as dark corners outside the rounding, most visibly on a light panel."""

import os
import subprocess
import tempfile
import unittest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data",
                      "com.tollwick.KavoDash.svg")
SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
# The tile's square box in the icon's 128-unit grid, whose corners the rounding leaves empty.
TILE_LOW, TILE_HIGH = 8.5, 119.5


def alphas(path, size):
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-f", "rawvideo",
                          "-pix_fmt", "rgba", "-"], capture_output=True, check=True,
                         timeout=60).stdout
    assert len(raw) == size * size * 4, f"{path}: {len(raw)} bytes"
    return lambda x, y: raw[(y * size + x) * 4 + 3]


class IconTest(unittest.TestCase):
    def test_the_lower_corners_are_as_clear_as_the_upper_ones_at_every_size(self):
        with tempfile.TemporaryDirectory() as tmp:
            for size in SIZES:
                with self.subTest(size=size):
                    png = os.path.join(tmp, f"{size}.png")
                    subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), SOURCE,
                                    "-o", png], check=True, timeout=60)
                    alpha = alphas(png, size)
                    low, high = (min(size - 1, int(v * size / 128)) for v in (TILE_LOW, TILE_HIGH))
                    upper = max(alpha(low, low), alpha(high, low))
                    lower = {"bottom left": alpha(low, high), "bottom right": alpha(high, high)}
                    # The smallest sizes blur the rounding into a pixel or two of edge.
                    for corner, value in lower.items():
                        self.assertLessEqual(value, upper + 2, f"{corner} at {size} px")
                    if size >= 32:
                        self.assertEqual(upper, 0)


if __name__ == "__main__":
    unittest.main()
