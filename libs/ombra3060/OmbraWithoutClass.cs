// An assembly named Ombra that lacks Ombra.Class1: the bridge must survive it.
using System.Reflection;

[assembly: AssemblyVersion("1.0.0.0")]

namespace Ombra
{
    public class Other
    {
        public void setLed(int a, int b, int c, int d) { }
    }
}
