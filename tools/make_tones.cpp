// Placeholder until the tone generator is built.
int main()
{
    return 0;
}
