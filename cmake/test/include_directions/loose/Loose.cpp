// Defines one free function that returns zero, with no includes.
int Loose() { return 0; }
