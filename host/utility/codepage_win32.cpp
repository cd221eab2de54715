// STUB: replaced by the localised-text work (Windows).
