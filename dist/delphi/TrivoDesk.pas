{ TrivoDesk: the entry of the waiter-phone plug-in for a Delphi host.

  The POS keeps its host parameters in a map of integer keys to strings (keys 0 to 7, see
  TrivoDeskExport.h); a Delphi runtime's map cannot cross into a C library, so this unit turns
  it into the library's parameter array (each value UTF-16 to UTF-8, NUL-terminated) and calls
  ShowTrivoDesk: TrivoDesk.dll with stdcall on Windows, libtrivodesk.so.1 with the C convention
  elsewhere. The arrays live only for the call: the library copies what it keeps.

    var Params: TTrivoDeskParams; Error: string;
    Params := TTrivoDeskParams.Create;
    Params.Add(0, 'db-host'); ... Params.Add(7, '1');
    if ShowTrivoDeskMap(Params, True, Error) <> TRIVODESK_OK then ShowMessage(Error);

  Call it on the host's GUI thread, the same thread every time. Delphi 2009 or later (string is
  UTF-16 there); Free Pascal in Delphi mode. }
unit TrivoDesk;

{$IFDEF FPC}
  {$MODE DELPHI}
  {$H+}
{$ENDIF}

interface

uses
  SysUtils, Generics.Collections;

const
  TRIVODESK_OK = 0;
  TRIVODESK_ITEM_NOT_FOUND = 1;
  TRIVODESK_INVALID_ARGUMENT = 2;
  TRIVODESK_FAILED = 3;

type
  { One entry of the library's parameter array (TrivoDeskParam in TrivoDeskExport.h). }
  TTrivoDeskParam = record
    Key: Int32;
    Value: PAnsiChar;
  end;
  PTrivoDeskParam = ^TTrivoDeskParam;

  { The host's map: key -> value. }
  TTrivoDeskParams = TDictionary<Integer, UnicodeString>;

{ The library's own entry. }
function ShowTrivoDesk(Params: PTrivoDeskParam; Count: NativeUInt; Show: Byte;
  Error: PAnsiChar; ErrorSize: NativeUInt): Integer;
  {$IFDEF MSWINDOWS} stdcall; external 'TrivoDesk.dll' {$ELSE} cdecl; external 'trivodesk' {$ENDIF}
  name 'ShowTrivoDesk';

{ The map's entries as the array, then the entry: its result, and its message in AError (empty
  on success). Keys the library does not know are passed on and ignored there. }
function ShowTrivoDeskMap(AParams: TTrivoDeskParams; AShow: Boolean; out AError: UnicodeString): Integer;

implementation

function ShowTrivoDeskMap(AParams: TTrivoDeskParams; AShow: Boolean; out AError: UnicodeString): Integer;
var
  Values: array of UTF8String;
  Items: array of TTrivoDeskParam;
  Pair: TPair<Integer, UnicodeString>;
  I: Integer;
  Buffer: array[0..1023] of AnsiChar;
  Message: UTF8String;
begin
  SetLength(Values, AParams.Count);
  SetLength(Items, AParams.Count);
  I := 0;
  for Pair in AParams do
  begin
    Values[I] := UTF8Encode(Pair.Value);
    Items[I].Key := Pair.Key;
    Items[I].Value := PAnsiChar(Values[I]); { '' gives a pointer to an empty string }
    Inc(I);
  end;
  Buffer[0] := #0;
  if Length(Items) = 0 then
    Result := ShowTrivoDesk(nil, 0, Ord(AShow), @Buffer[0], Length(Buffer))
  else
    Result := ShowTrivoDesk(@Items[0], Length(Items), Ord(AShow), @Buffer[0], Length(Buffer));
  Message := UTF8String(PAnsiChar(@Buffer[0]));
  AError := UTF8Decode(Message);
end;

end.
