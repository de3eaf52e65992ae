{ Calls the library through the Delphi unit, as a Delphi host does, with the maps the test
  names on the command line:
    missing   keys 0 to 6 only: the result and message of a map without key 7
    full      all eight keys, the database host in Cyrillic (UTF-16 here, UTF-8 at the library)
  Prints "<result> <message>"; "full" then ends the process at once (the service's threads are
  running). }
program map_caller;

{$MODE DELPHI}
{$H+}
{$CODEPAGE UTF8} // the literals below are UTF-8 text

uses
  SysUtils, BaseUnix, TrivoDesk;

var
  Params: TTrivoDeskParams;
  Error: UnicodeString;
  Code, Key: Integer;
begin
  Params := TTrivoDeskParams.Create;
  Params.Add(0, UnicodeString('сервер-бд.invalid'));
  Params.Add(1, 'pos');
  Params.Add(2, '3306');
  Params.Add(3, 'пользователь');
  Params.Add(4, '');
  Params.Add(5, '');
  Params.Add(6, '1');
  if ParamStr(1) = 'full' then
    Params.Add(7, '1');
  for Key := 100 to 101 do
    Params.Add(Key, 'ignored');
  Code := ShowTrivoDeskMap(Params, False, Error);
  WriteLn(Code, ' ', UTF8Encode(Error));
  Flush(Output);
  if ParamStr(1) = 'full' then
    FpExit(0);
  Params.Free;
end.
