// Filled in as this part of the platform layer is written.
