// The program's entry. The tray application arrives with the tray unit; until then the
// program only proves that it builds and starts.
int main() { return 0; }
