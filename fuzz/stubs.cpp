// The fuzzer needs no icons: this stands in for the compiled icon collection.
int qInitResources_kvkestran()
{
    return 1;
}
