// Filled in as the mail checker is written.
