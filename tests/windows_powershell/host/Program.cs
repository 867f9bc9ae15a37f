// powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -File X.ps1 [ARGS]:
// the script runs in a default runspace; its output goes to standard output,
// its errors to standard error, and the process exits with the script's
// status ("exit N"), 1 when it ended in an error.
using System;
using System.Collections.Generic;
using System.Management.Automation;
using System.Management.Automation.Runspaces;
using System.Text;

static class Program
{
    static int Main(string[] args)
    {
        string? file = null;
        var scriptArgs = new List<string>();
        for (int i = 0; i < args.Length; ++i)
        {
            string a = args[i];
            if (file != null) { scriptArgs.Add(a); continue; }
            if (a.Equals("-File", StringComparison.OrdinalIgnoreCase) && i + 1 < args.Length) file = args[++i];
            else if (a.Equals("-ExecutionPolicy", StringComparison.OrdinalIgnoreCase)) ++i;
            else if (a.StartsWith("-")) continue;  // -NoProfile, -NonInteractive, -NoLogo: what this host does anyway
            else { Console.Error.WriteLine("Unexpected argument: " + a); return 64; }
        }
        if (file == null) { Console.Error.WriteLine("usage: powershell.exe [-NoProfile] [-NonInteractive] [-ExecutionPolicy P] -File SCRIPT [ARGS]"); return 64; }
        if (!System.IO.File.Exists(file))
        {
            Console.Error.WriteLine("The argument '" + file + "' to the -File parameter does not exist. Provide the path to an existing '.ps1' file as an argument to the -File parameter.");
            return 64;
        }

        var iss = InitialSessionState.CreateDefault2();
        iss.ExecutionPolicy = Microsoft.PowerShell.ExecutionPolicy.Bypass;
        using Runspace rs = RunspaceFactory.CreateRunspace(iss);
        rs.Open();
        using PowerShell ps = PowerShell.Create();
        ps.Runspace = rs;
        ps.AddCommand(file);
        foreach (string a in scriptArgs) ps.AddArgument(a);
        ps.AddCommand("Out-String").AddParameter("Stream");
        var output = new PSDataCollection<PSObject>();
        output.DataAdded += (s, e) => Console.Out.WriteLine(output[e.Index]?.ToString());
        // Write-Host: the information stream, in order with the output.
        ps.Streams.Information.DataAdded += (s, e) =>
        {
            object? data = ps.Streams.Information[e.Index].MessageData;
            if (data is HostInformationMessage m)
            {
                if (m.NoNewLine == true) Console.Out.Write(m.Message);
                else Console.Out.WriteLine(m.Message);
            }
            else Console.Out.WriteLine(data?.ToString());
        };
        ps.Streams.Warning.DataAdded += (s, e) => Console.Out.WriteLine("WARNING: " + ps.Streams.Warning[e.Index].Message);
        ps.Streams.Error.DataAdded += (s, e) => Console.Error.WriteLine(ps.Streams.Error[e.Index].ToString());
        bool failed = false;
        try
        {
            ps.Invoke(null, output);
            failed = ps.HadErrors && ps.Streams.Error.Count > 0 && ps.InvocationStateInfo.State == PSInvocationState.Failed;
        }
        catch (RuntimeException e)
        {
            Console.Error.WriteLine(e.ErrorRecord?.ToString() ?? e.Message);
            failed = true;
        }
        Console.Out.Flush();
        object? code = rs.SessionStateProxy.GetVariable("LASTEXITCODE");
        if (code is int n) return n;
        return failed ? 1 : 0;
    }
}
