// Inline parts of the camera, for a header to include.
