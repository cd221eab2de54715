// STUB: replaced by the serial transport work (Windows).
