// Decoding of card messages (filled in with reading).
