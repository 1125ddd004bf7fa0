// An empty function with external linkage; calling it has no effect.
void svcPchOwner() {}
