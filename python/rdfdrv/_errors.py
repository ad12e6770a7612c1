"""The exception a refused survey raises."""

from __future__ import annotations


class RdfError(Exception):
    """The driver refused a file or a read.

    ``str(err)`` is the text ``rdftool`` prints for the same refusal (without
    its ``rdftool: `` prefix), e.g. ``"bad.rdf: fiducials do not rise by one
    from record to record: record 701: fiducial 1150 after 1199 (error 1000405)"``.

    Attributes:
        code: the driver's error code (0 when it reported none).
        message: the code's message.
        detail: where the driver found the fault ("" when it did not say).
        path: the file.
    """

    def __init__(self, text: str, code: int = 0, message: str = "", detail: str = "", path: str = ""):
        super().__init__(text)
        self.code = code
        self.message = message
        self.detail = detail
        self.path = path

    def __reduce__(self):
        return (type(self), (str(self), self.code, self.message, self.detail, self.path))
