// Entry point of the face feature service.
int main() { return 0; }
