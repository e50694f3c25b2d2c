// Stand-in for the laptop lighting assembly: records every instance and
// every call, one line each, in the file named by OMBRA_RECORD (nothing
// when it is unset). A first argument of -1 makes setLed throw, so that
// callers can be tested against a failing assembly; one of -2 makes it
// sleep b milliseconds after recording, so that they can be tested against
// a busy one.
using System;
using System.IO;
using System.Reflection;
using System.Threading;

[assembly: AssemblyVersion("1.0.0.0")]

namespace Ombra
{
    public class Class1
    {
        static int instances;
        static readonly object recordLock = new object();
        readonly int id;

        public Class1()
        {
            id = Interlocked.Increment(ref instances);
            Record("new " + id);
        }

        public void setLed(int a, int b, int c, int d)
        {
            Record("setLed " + id + " " + a + " " + b + " " + c + " " + d);
            if (a == -2)
                Thread.Sleep(b);
            else if (a < 0)
                throw new InvalidOperationException("negative lighting value " + a);
        }

        static void Record(string line)
        {
            string path = Environment.GetEnvironmentVariable("OMBRA_RECORD");
            if (string.IsNullOrEmpty(path))
                return;
            lock (recordLock)
                File.AppendAllText(path, line + "\n");
        }
    }
}
