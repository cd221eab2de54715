// Placeholder until the host's commands arrive.
int main() { return 0; }
