// Placeholder until the picture and sound tests are written.
