// Placeholder: the simulated library's entry points.
