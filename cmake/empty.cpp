// Keeps a subsystem library valid before its first module lands.
