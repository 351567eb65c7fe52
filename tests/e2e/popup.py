"""The player's popup menu as a person sees it: a window with its lines of text (ITEMS).

The menu's items are found on the screen, not computed from style metrics: each item
is a band of rows holding text pixels (dark, or grey where disabled) on the menu's light
background, and the two
separators are light lines that hold none. A check mark is dark ink to the left of
where the item texts begin.
"""

from procs import wait_until

ITEMS = ["Open URL...", "Record", "Save this song", "Pause", "Back to live", "Sleep timer", "Recently played",
         "Display in system tray", "Stay on top", "home page", "About", "Terminate"]


def dark(rgb):
    return sum(rgb) < 3 * 110


def ink(rgb):
    """Text, also a disabled item's grey, against the menu's light background."""
    return sum(rgb) < 3 * 200


class Menu:
    def __init__(self, desktop, window, geometry):
        self.desktop = desktop
        self.window = window
        self.x, self.y, self.w, self.h = geometry
        self.bands = []
        self.text_left = None

    def read(self):
        """Finds the item bands; true when there are exactly as many as ITEMS."""
        image = self.desktop.grab(self.x, self.y, self.w, self.h)
        rows = []
        for y in range(image.height):
            xs = [x for x in range(2, image.width - 2) if ink(image.pixel(x, y))]
            # A separator is a grey line across the menu; no line of text inks most of it.
            rows.append([] if len(xs) > 0.6 * (image.width - 4) else xs)
        bands = []
        y = 0
        while y < len(rows):
            if rows[y]:
                start = y
                gap = 0
                while y < len(rows) and gap <= 2:
                    gap = 0 if rows[y] else gap + 1
                    y += 1
                bands.append((start, y - gap))
            else:
                y += 1
        if len(bands) != len(ITEMS):
            return False
        self.bands = bands
        self.image = image
        # Where texts begin: the leftmost ink of an item that can carry no check mark.
        self.text_left = min(min(rows[r]) for r in range(*bands[0]) if rows[r])
        return True

    def item_centre(self, label):
        top, bottom = self.bands[ITEMS.index(label)]
        return self.x + self.w // 2, self.y + (top + bottom) // 2

    def checked(self, label):
        """True when the item shows a check mark (ink left of the texts' start)."""
        top, bottom = self.bands[ITEMS.index(label)]
        return any(
            dark(self.image.pixel(x, y)) for y in range(top, bottom) for x in range(2, self.text_left - 2)
        )

    def choose(self, label):
        self.desktop.move_pointer(*self.item_centre(label))
        self.desktop.xdotool("click", 1)
        wait_until(lambda: not self.desktop.is_viewable(self.window), 5, what=f"the menu to close after {label!r}")

    def dismiss(self):
        self.desktop.xdotool("key", "Escape")
        wait_until(lambda: not self.desktop.is_viewable(self.window), 5, what="the menu to close")
