"""Reads the format-key settings file, as the build does, for fixture generators.

    import format_keys
    keys = format_keys.load(path)      # {"NAME": bytes}
    keys["DES_KEY_MASK"]               # hex entries as their bytes,
                                       # text entries as their UTF-8 bytes

Syntax: `NAME = hex:<even run of hex digits>` or `NAME = text:<rest of line>`;
blank lines and lines starting with '#' are skipped. Any other line is an error.
"""
import re

_LINE = re.compile(r"^[ \t]*([A-Z0-9_]+)[ \t]*=[ \t]*(hex|text):(.*)$")


def parse(text):
    """Returns {name: bytes} for the entries of a settings text."""
    keys = {}
    for number, line in enumerate(text.splitlines(), 1):
        if re.match(r"^[ \t]*(#|$)", line):
            continue
        match = _LINE.match(line)
        if not match:
            raise ValueError("format keys: cannot parse line %d: %r" % (number, line))
        name, kind, value = match.groups()
        if kind == "hex":
            value = value.strip()
            if len(value) % 2 or not re.fullmatch(r"[0-9A-Fa-f]*", value):
                raise ValueError("format keys: %s is not an even run of hex digits" % name)
            keys[name] = bytes.fromhex(value)
        else:
            keys[name] = value.encode("utf-8")
    return keys


def load(path):
    """Returns {name: bytes} for the entries of the settings file at `path`."""
    with open(path, encoding="utf-8") as stream:
        return parse(stream.read())
