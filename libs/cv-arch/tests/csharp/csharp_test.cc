/*
 * Feeds short C# sources to `read` and compares the facts that come back: imports, types, members,
 * bindings, uses, calls and function spans. Most expectations are flattened to strings by the
 * helpers at the top, so a test states a whole list in order, and an extra or missing entry fails
 * it. `blank_split_conditionals` is also tested directly, because it decides which conditional
 * branches the reader gets to see. The last test covers the rules that depend on paths: which
 * files count as tests and which files a using directive leads to. Line and column numbers in the
 * expected strings count from 1 within the source text, so inserting a line into a source shifts
 * them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cv/arch/code/read_file.h"
#include "cv/arch/code/repo_view.h"
#include "cv/arch/csharp/csharp.h"
#include "../support/facts_text.h"

namespace cv::arch::csharp {
namespace {

using V = std::vector<std::string>;
using testing::by_of;

V types(const Facts& f) { return testing::types_text(f); }
V members(const TypeFact& t) { return testing::members_text(t.members); }
V bindings(const Facts& f) { return testing::bindings_text(f); }
V calls(const Facts& f) { return testing::calls_text(f); }
V uses(const Facts& f) { return testing::uses_text(f); }
V reaches(const Facts& f) { return testing::reaches_text(f); }
// Prints a function as `name@start-end`, both of them line numbers, so a body cut short or an
// attribute left out is visible in the span.
V function_spans(const Facts& f) {
  V out;
  for (const auto& fn : f.functions) out.push_back(fn.name + "@" + std::to_string(fn.start) + "-" + std::to_string(fn.end));
  return out;
}

TEST(CSharpReader, EmptyText) {
  const Facts f = read("A.cs", "");
  EXPECT_TRUE(f.types.empty());
  // Empty text has no statements outside a type, so it is not marked loose.
  EXPECT_FALSE(f.loose);
}

// One source holds the kinds of using directive and type declaration side by side, so the expected
// lists below also fix the order in which they are reported.
TEST(CSharpReader, UsingsNamespacesAndTypes) {
  const Facts f = read("Cart.cs",
                       "using System.Text;\n"
                       "using static System.Math;\n"
                       "global using System.Linq;\n"
                       "using W = Tools.Text.Writer;\n"
                       "using X = A;\n"
                       "namespace Shop.Internal;\n"
                       "[Serializable]\n"
                       "public sealed class Cart<T> : Base<Item>, IDisposable {\n"
                       "  public class Inner {}\n"
                       "  class Hid {}\n"
                       "}\n"
                       "struct Money { }\n"
                       "public interface IRepo<T> : IReader<T>, IWriter { void Run(); int Size { get; } int Max => 3; event E Changed; }\n"
                       "enum Color : byte { Red, Green }\n"
                       "public record Segment(Point From, Point To);\n"
                       "record struct Pair(int A, int B);\n"
                       "public delegate Order Pick(Order a, Order b);\n");
  ASSERT_EQ(f.imports.size(), 5u);
  EXPECT_EQ(f.imports[0].spec, "System.Text");
  EXPECT_EQ(f.imports[1].spec, "System.Math");
  EXPECT_EQ(f.imports[2].spec, "System.Linq");
  EXPECT_EQ(f.imports[3].spec, "Tools.Text.Writer");
  // An alias is stored as the last part of the target with the local name: `W = Tools.Text.Writer`
  // gives `Writer` and `W`. A target without dots, as in `X = A`, is its own last part.
  EXPECT_EQ(f.imports[3].names, (std::vector<Named>{{"Writer", "W"}}));
  EXPECT_EQ(f.imports[4].names, (std::vector<Named>{{"A", "X"}}));
  // The scope of a nested type includes the outer type, with `<>` standing for its type
  // parameters. Without a modifier a top-level type is internal and a nested one private. The
  // public types here come out as hidden, while a public class in `Json.Linq` further down stays
  // public.
  EXPECT_EQ(types(f), (V{"Shop.Internal|Cart<>|class|class|hidden", "Shop.Internal.Cart<>|Inner|class|class|hidden",
                         "Shop.Internal.Cart<>|Hid|class|class|private", "Shop.Internal|Money|struct|struct|internal",
                         "Shop.Internal|IRepo<>|interface|interface|hidden|abstract",
                         "Shop.Internal|Color|enum|enum|internal", "Shop.Internal|Segment|class|record|hidden",
                         "Shop.Internal|Pair|struct|record|internal", "Shop.Internal|Pick|class|delegate|hidden"}));
  const TypeFact& cart = f.types[0];
  EXPECT_EQ(cart.span.line, 8u);  // the attribute's line is passed over
  ASSERT_EQ(cart.supers.size(), 2u);
  EXPECT_EQ(cart.supers[0], (Super{"Base<>", 8, std::nullopt}));
  EXPECT_EQ(cart.supers[1].name, "IDisposable");
  // The third value of a base is false under an interface and empty for `Base<>` under a class, so
  // the two cases must be kept distinct.
  EXPECT_EQ(f.types[4].supers, (std::vector<Super>{{"IReader<>", 13, false}, {"IWriter", 13, false}}));
  // Interface members are public without a modifier. `Max => 3` has a body and so is not abstract,
  // unlike `Run`, `Size` and `Changed`.
  EXPECT_EQ(members(f.types[4]), (V{"Run:method:public:abstract", "Size:field:public:abstract", "Max:field:public",
                                    "Changed:field:public:abstract"}));
  EXPECT_EQ(members(f.types[5]), (V{"Red:field:public", "Green:field:public"}));
  // The parameters of a record become public fields, and they reappear as field bindings below.
  EXPECT_EQ(members(f.types[6]), (V{"From:field:public", "To:field:public"}));
  EXPECT_TRUE(f.types[8].members.empty());
  // Structs and records are listed as values, `Segment` included although it is a plain `record`.
  // The enum `Color` is not.
  EXPECT_EQ(f.values, (std::set<std::string>{"Shop.Internal.Money", "Shop.Internal.Pair", "Shop.Internal.Segment"}));
  // Base types are read before the attributes.
  EXPECT_EQ(uses(f), (V{"Base<>/code/Cart<>", "Item/code/Cart<>", "IDisposable/code/Cart<>", "Serializable/code/Cart<>",
                        "IReader<>/code/IRepo<>", "IWriter/code/IRepo<>", "E/field/IRepo<>", "Point/field/Segment",
                        "Point/field/Segment", "Order/signature/Pick", "Order/signature/Pick", "Order/signature/Pick"}));
  EXPECT_EQ(bindings(f), (V{"Changed:E/field/IRepo<>", "From:Point/field/Segment", "To:Point/field/Segment"}));
}

// Nested namespaces are joined with dots, so `A.B` around `C` gives `A.B.C`. Both `D` and `R` are
// reported, because each branch of the conditional holds a whole class, and their scope is empty.
TEST(CSharpReader, ScopesOfNamespaces) {
  const Facts f = read("A.cs",
                       "namespace A.B { namespace C { class X {} } }\n"
                       "#if DEBUG\nclass D {}\n#else\nclass R {}\n#endif\n"
                       "class Top {}\n");
  EXPECT_EQ(types(f), (V{"A.B.C|X|class|class|internal", "|D|class|class|internal", "|R|class|class|internal",
                         "|Top|class|class|internal"}));
  // Two file-scoped namespaces are not valid C#, but the reader still copes: the second is taken
  // as lying inside the first.
  const Facts g = read("A.cs", "namespace A;\nnamespace B;\nclass X {}\n");
  ASSERT_EQ(g.types.size(), 1u);
  EXPECT_EQ(g.types[0].scope, "A.B");
}

// Conditionals that split a declaration: signatures written twice before one
// body, a base list continued under #if, an attribute under #if. The file is
// read as its first branches; whole members under #if stay as they were.
TEST(CSharpReader, ConditionalsThatSplitDeclarations) {
  // Two traps are planted in the text: `#if` inside a comment and `"#else"` inside a string.
  // Taking either for a directive would upset the pairing of the real ones.
  const std::string text =
      "namespace Json.Linq {\n"
      "  public abstract class Container : Token, IList<Token>\n"
      "#if !(PORTABLE || NET20)\n"
      "    , ITypedList, IBindingList\n"
      "#elif PORTABLE\n"
      "    , INotifyCollectionChanged\n"
      "#endif\n"
      "    , IList\n"
      "  {\n"
      "#if NET20\n"
      "    public void Add(object item)\n"
      "#else\n"
      "    public void Add(Token item)\n"
      "#endif\n"
      "    {\n"
      "      Items.Insert(item); // #if in a comment\n"
      "    }\n"
      "#if NET20\n"
      "    internal int Count(string s = \"#else\")\n"
      "#elif PORTABLE\n"
      "    internal long Count(string s = \"\")\n"
      "#else\n"
      "    public long Count(string s)\n"
      "#endif\n"
      "    { return 0; }\n"
      "#if !NET20\n"
      "    [Obsolete]\n"
      "#endif\n"
      "    protected virtual bool Remove(Token item) => false;\n"
      "#if DEBUG\n"
      "    public void Dump() { }\n"
      "#else\n"
      "    public void Trace() { }\n"
      "#endif\n"
      "    public Token First() { return null; }\n"
      "  }\n"
      "}\n";
  const Facts f = read("Container.cs", text);
  ASSERT_EQ(types(f), V{"Json.Linq|Container|class|class|public|abstract"});
  // `Add` and `Count` appear once each although their signatures are written two and three times.
  // `Count` is internal because its first branch says so, not the public one under `#else`.
  // `Remove` is protected in the source and is reported as internal. `Dump` and `Trace` are whole
  // members, so both branches survive.
  EXPECT_EQ(members(f.types[0]), (V{"Add:method:public", "Count:method:internal", "Remove:method:internal",
                                    "Dump:method:public", "Trace:method:public", "First:method:public"}));
  V supers;
  for (const auto& s : f.types[0].supers) supers.push_back(s.name + "@" + std::to_string(s.line));
  // `INotifyCollectionChanged` sits in the `#elif` branch and is dropped, while `IList` after
  // `#endif` is kept. The line numbers are those of the unchanged file.
  EXPECT_EQ(supers, (V{"Token@2", "IList<>@2", "ITypedList@4", "IBindingList@4", "IList@8"}));
  EXPECT_EQ(function_spans(f), (V{"Container::Add@11-17", "Container::Count@19-25", "Container::Remove@27-29",
                          "Container::Dump@31-31", "Container::Trace@33-33", "Container::First@35-35"}));

  // Directives that do not pair up are left to the grammar.
  EXPECT_FALSE(blank_split_conditionals("#if A\nvoid F()\n{ }\n").has_value());
  EXPECT_FALSE(blank_split_conditionals("class A { }\n#endif\n").has_value());
  // These directives pair up, but each branch is a complete class. Nothing is split, so no blanked
  // text is returned.
  EXPECT_FALSE(blank_split_conditionals("#if A\nclass A { }\n#else\nclass B { }\n#endif\n").has_value());
  // Lines and offsets stay where they were.
  const auto blanked = blank_split_conditionals("#if A\nvoid F(int a)\n#else\nvoid F(long a)\n#endif\n{ }\n");
  ASSERT_TRUE(blanked.has_value());
  // Directives and the rejected branch are overwritten with as many spaces as they had characters,
  // 14 for `void F(long a)`, and the newlines stay. Deleting them instead would shift the spans
  // and positions that the reader reports.
  EXPECT_EQ(*blanked, "     \nvoid F(int a)\n     \n              \n      \n{ }\n");
}

// Case labels under #if inside a switch: the grammar takes a conditional only
// around whole statements, and read the first label of each such branch as a
// method named after the enum type. A nested switch whole inside a branch and
// "goto case" are statements and leave the conditional to the grammar.
TEST(CSharpReader, ConditionalsAroundCaseLabels) {
  // Three shapes of conditional are mixed here: a whole case section, two alternative labels that
  // share one body, and a `default` section. `Reset` follows the switch to show that the reader
  // finds its way out again.
  const std::string text =
      "namespace Json {\n"
      "  public abstract class Writer {\n"
      "    internal static void WriteValue(Writer writer, TypeCode typeCode, object value) {\n"
      "      switch (typeCode) {\n"
      "        case TypeCode.Char:\n"
      "          writer.WriteValue((char)value);\n"
      "          break;\n"
      "#if !NET20\n"
      "        case TypeCode.DateTimeOffset:\n"
      "          writer.WriteValue((DateTimeOffset)value);\n"
      "          break;\n"
      "#endif\n"
      "#if HAVE_BIG_INTEGER\n"
      "        case TypeCode.BigInteger:\n"
      "#else\n"
      "        case TypeCode.Decimal:\n"
      "#endif\n"
      "          writer.WriteValue(value);\n"
      "          break;\n"
      "#if !PORTABLE\n"
      "        default:\n"
      "          writer.WriteNull();\n"
      "          break;\n"
      "#endif\n"
      "      }\n"
      "    }\n"
      "    private void Reset() { }\n"
      "  }\n"
      "}\n";
  const Facts f = read("Writer.cs", text);
  ASSERT_EQ(types(f), V{"Json|Writer|class|class|public|abstract"});
  // A label misread as a method would add a member named `TypeCode` here. `Reset` being present
  // shows that the class body was not closed too early.
  EXPECT_EQ(members(f.types[0]), (V{"WriteValue:method:internal", "Reset:method:private"}));
  EXPECT_EQ(function_spans(f), (V{"Writer::WriteValue@3-26", "Writer::Reset@27-27"}));

  const auto blanked = blank_split_conditionals("switch (t) {\n#if A\ncase T.X:\n  break;\n#endif\n}\n");
  ASSERT_TRUE(blanked.has_value());
  // With a single branch only the two directive lines are blanked, and the label and its
  // statements stay in the text.
  EXPECT_EQ(*blanked, "switch (t) {\n     \ncase T.X:\n  break;\n      \n}\n");
  EXPECT_FALSE(blank_split_conditionals("#if A\nswitch (t) { case T.X: break; default: break; }\n#endif\n").has_value());
  EXPECT_FALSE(blank_split_conditionals("switch (t) {\ncase T.Y:\n#if A\n  goto case T.X;\n#endif\n}\n").has_value());
}

TEST(CSharpReader, MembersArityAndBindings) {
  const std::string text =
      "class Orders : Store<Order> {\n"
      "  private IRepository repository;\n"
      "  int a, b;\n"
      "  Order last;\n"
      "  public void Save(Order order, CancellationToken token) { repository.Add(order); }\n"
      "  public int Count { get; }\n"
      "  public int this[int i] => i;\n"
      "  public static Money operator +(Money x, Money y) => x;\n"
      "  public static implicit operator decimal(Money m) => 0;\n"
      "  public static int Count2(this IEnumerable<int> xs, int min) => 0;\n"
      "  void IHandler.Handle(Message m) {}\n"
      "  public override void Run(Job j) {}\n"
      "  public void Post([FromBody] Body b) {}\n"
      "  ~Orders() { Clean(); }\n"
      "}\n";
  const Facts f = read("A.cs", text);
  ASSERT_EQ(f.types.size(), 1u);
  // `int a, b` gives two members. The indexer is named `this`, an operator carries its symbol or
  // target type, and `IHandler.Handle` loses its interface name and counts as public. The
  // finalizer is not listed.
  EXPECT_EQ(members(f.types[0]),
            (V{"repository:field:private", "a:field:private", "b:field:private", "last:field:private",
               "Save:method:public", "Count:field:public", "this:method:public", "operator +:method:public",
               "operator decimal:method:public", "Count2:method:public", "Handle:method:public", "Run:method:public",
               "Post:method:public"}));
  std::vector<std::string> arities;
  for (const auto& a : f.arities) arities.push_back(a.method + "/" + std::to_string(a.params));
  // The `this` parameter of an extension method is not counted, so `Count2` has 1 and not 2, the
  // number of arguments a caller writes after the dot.
  EXPECT_EQ(arities, (V{"Save/2", "this/1", "operator +/2", "operator decimal/1", "Count2/1", "Handle/1", "Run/1", "Post/1"}));
  // Parameters are marked with the line and column where their method begins, so `x` in one method
  // is not confused with `x` in another. Fields carry no mark.
  const std::string save = "@5:3";
  // Built-in types such as `int` leave no binding, so `a`, `b`, `i` and `min` are missing.
  // Parameters of an explicit interface implementation, of an override, or with an attribute count
  // as code instead of signature.
  EXPECT_EQ(bindings(f), (V{"repository:IRepository/field/Orders", "last:Order/code/Orders",
                            // Order is a type argument of the base list: its bindings count as code.
                            "order" + save + ":Order/code/Orders", "token" + save + ":CancellationToken/signature/Orders",
                            "x@8:3:Money/signature/Orders", "y@8:3:Money/signature/Orders",
                            "m@9:3:Money/signature/Orders", "xs@10:3:IEnumerable<>/signature/Orders",
                            "m@11:3:Message/code/Orders", "j@12:3:Job/code/Orders",
                            "b@13:3:Body/code/Orders"}));
  // A variable that is passed on or returned is written with `.*`, as `order` is when handed to
  // `Add`. `token` is never used and has no entry, nor has the unqualified call `Clean()`.
  EXPECT_EQ(calls(f), (V{"repository.Add/Orders", "order" + save + ".*/Orders", "i@7:3.*/Orders", "x@8:3.*/Orders"}));
}

// Operators are functions named by their operator, as the member list names
// them; conversion operators and finalizers are no function facts.
TEST(CSharpReader, OperatorsAreNamedByTheirOperator) {
  const Facts f = read("Money.cs",
                       "public struct Money {\n"
                       "  public static bool operator ==(Money a, Money b) { return a.v == b.v; }\n"
                       "  public static bool operator !=(Money a, Money b) => !(a == b);\n"
                       "  public static Money operator +(Money a, Money b) { return a; }\n"
                       "  public static bool operator <(Money a, Money b) => a.v < b.v;\n"
                       "  public static bool operator true(Money a) => a.v != 0;\n"
                       "  public static bool operator false(Money a) => a.v == 0;\n"
                       "  public static implicit operator int(Money a) => a.v;\n"
                       "  ~Money() {}\n"
                       "  public int Plain() => 1;\n"
                       "}\n");
  EXPECT_EQ(function_spans(f), (V{"Money::operator ==@2-2", "Money::operator !=@3-3", "Money::operator +@4-4",
                                  "Money::operator <@5-5", "Money::operator true@6-6", "Money::operator false@7-7",
                                  "Money::Plain@10-10"}));
}

// Walks one method body whose statements each probe a single rule, and then checks the uses,
// bindings, calls and reached names it leaves.
TEST(CSharpReader, BodyWalk) {
  const Facts f = read("A.cs",
                       "class App {\n"
                       "  Color Color;\n"
                       "  void M(Order p) {\n"
                       "    var order = new Order();\n"
                       "    var other = GetOrder();\n"
                       "    Foo();\n"
                       "    var n = nameof(Order);\n"
                       "    Console.WriteLine(p);\n"
                       "    items.Select((x) => x.Total());\n"
                       "    items.Select(x => x.Total());\n"
                       "    var o = p as Order;\n"
                       "    switch (p) { case Color: break; }\n"
                       "    var s = \"Order.Name\";\n"
                       "    foreach (Item it in items) {}\n"
                       "    try {} catch (IOException e) {}\n"
                       "  }\n"
                       "}\n");
  // `new Order()` and the receiver of `Console.WriteLine` count as construct, while `nameof`,
  // `as`, `foreach` and `catch` count as code. The text `"Order.Name"` adds nothing, and neither
  // does `case Color`, where `Color` is also the name of a field.
  EXPECT_EQ(uses(f), (V{"Color/field/App", "Order/signature/App", "Order/construct/App", "Order/code/App",
                        "Console/construct/App", "Order/code/App", "Item/code/App", "IOException/code/App"}));
  // `order` is bound through `new` and `o` through `as`. `other` has no binding, since the text of
  // `GetOrder()` does not tell what type it returns.
  EXPECT_EQ(bindings(f), (V{"Color:Color/field/App", "p@3:3:Order/signature/App", "order@3:3:Order/code/App",
                            "o@3:3:Order/code/App", "it@3:3:Item/code/App", "e@3:3:IOException/code/App"}));
  EXPECT_EQ(calls(f), (V{"Order.*/App", "Console.WriteLine/App", "p@3:3.*/App", "items.Select/App", "x@9:18.Total/App",
                         "items.Select/App", "x.Total/App"}));
  // Just the member name is kept, and an outer call comes before the calls in its arguments:
  // `Select` before `Total`. Repeats are not merged.
  EXPECT_EQ(reaches(f), (V{"WriteLine", "Select", "Total", "Select", "Total"}));
}

TEST(CSharpReader, TopLevelStatementsAndDepth) {
  const Facts f = read("Program.cs", "using System;\nConsole.WriteLine(Args.Count);\n");
  // Statements outside a type make the file loose, and their uses have no owner, so `by` is empty.
  // The assertion on `uses` guards the index that follows.
  EXPECT_TRUE(f.loose);
  ASSERT_FALSE(f.uses.empty());
  EXPECT_FALSE(f.uses[0].by.has_value());
  std::string deep = "class A { void M() { var x = ";
  // The facts of this expression are ignored. The point is that 10000 nested parentheses do not
  // exhaust the stack.
  for (int i = 0; i < 10000; ++i) deep += "(";
  deep += "1" + std::string(10000, ')') + "; } }";
  (void)read("A.cs", deep);
  std::string nested;
  for (int i = 0; i < 450; ++i) nested += "namespace N" + std::to_string(i) + " {";
  nested += "class Deep {}" + std::string(450, '}');
  // At 450 nested namespaces the class inside is no longer reported, so a caller cannot take an
  // empty list as proof that a file declares no types.
  EXPECT_TRUE(read("A.cs", nested).types.empty());
  const std::string damaged = "namespace N;\npublic class A<T> : B { void M(T t) { t.X(); } int P { get; } }\n";
  // Cuts the source after each character in turn, from the empty text up to the whole. `read` must
  // return for every prefix, whatever facts it finds.
  for (std::size_t i = 0; i <= damaged.size(); ++i) (void)read("A.cs", damaged.substr(0, i));
}

TEST(CSharpFiles, TestNamesAndResolution) {
  // A file name ending in `Test` or `Tests` is enough, and so is a folder such as `Billing.Tests`,
  // `Billing.Specs` or `UnitTests`. A folder called just `Test`, `tests` or `Specs` is not, nor is
  // a file name ending in `Spec`.
  for (const char* p : {"src/OrderTests.cs", "Billing.Tests/Invoice.cs", "Billing.Test/Invoice.cs",
                        "Billing.Specs/Invoice.cs", "UnitTests/Helpers/Clock.cs", "Test.cs", "MyTest.cs"})
    EXPECT_TRUE(is_test(p)) << p;
  for (const char* p : {"src/Test/Invoice.cs", "tests/Invoice.cs", "src/OrderSpec.cs", "Specs/Invoice.cs", "Testing.cs"})
    EXPECT_FALSE(is_test(p)) << p;
  code::RepoViewInput in;
  for (const char* p : {"m/Order.cs", "m/Customer.cs", "n/Customer.cs"}) in.module_of_file[p] = "m";
  // A declaration ties a namespace to a file and holds no type name, so looking up a single type
  // has to go by the name of the file.
  in.declarations = {{"MyApp.Models", "m/Order.cs"}, {"MyApp.Models", "m/Customer.cs"}, {"Other", "n/Customer.cs"}};
  const code::RepoView v(std::move(in));
  using P = std::vector<std::string>;
  // The files come back sorted by path, not in the order they were declared. `n/Customer.cs` stays
  // out because it declares `Other`.
  EXPECT_EQ(resolve_using("x.cs", "MyApp.Models", v), (P{"m/Customer.cs", "m/Order.cs"}));
  EXPECT_EQ(resolve_using("x.cs", "MyApp.Models.Order", v), P{"m/Order.cs"});
  // No file matches `Invoice`, so the lookup falls back to the files of the enclosing namespace,
  // `MyApp.Models`. A name with no known namespace gives an empty list.
  EXPECT_EQ(resolve_using("x.cs", "MyApp.Models.Invoice", v), (P{"m/Customer.cs", "m/Order.cs"}));
  EXPECT_EQ(resolve_using("x.cs", "Nothing", v), P{});
  // Goes through the general entry point, which is told nothing but the path and the text, to show
  // that a `.cs` path ends up at a reader that understands C#.
  const Facts f = code::read_file("src/A.cs", "namespace N { class A { void F() {} } }\n");
  EXPECT_EQ(f.types.size(), 1u);
  EXPECT_EQ(f.functions.size(), 1u);
}

}  // namespace
}  // namespace cv::arch::csharp
