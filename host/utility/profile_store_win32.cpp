// STUB: replaced by the profile work (Windows).
